#include "ui/LibraryView.h"

#include "model/LibraryModel.h"
#include "ui/Accessibility.h"
#include "ui/Divider.h"
#include "ui/PairingImage.h"
#include "ui/PairingPanel.h"
#include "ui/ProminentButton.h"
#include "ui/SymbolView.h"
#include "ui/Texts.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace oskeltra {

namespace {

QLabel* makeLabel(const QString& text, const QFont& font, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// A wrapped text that always gets the full height its width needs.
QLabel* makeWrappedLabel(const char* name, QWidget* parent) {
    auto* label = makeLabel(QString(), theme::ownTextFont(), name, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// The text with a break opportunity (U+200B) between the characters of every word wider
// than `width`: a long token wraps where it must instead of running out of the column.
QString breakingLongWords(const QString& text, const QFontMetrics& metrics, int width) {
    QString out;
    out.reserve(text.size());
    QTextBoundaryFinder words(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype end = words.toNextBoundary(); end != -1; end = words.toNextBoundary()) {
        const QString word = text.mid(start, end - start);
        if (metrics.horizontalAdvance(word) <= width) {
            out += word;
        } else {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
            qsizetype from = 0;
            for (qsizetype to = graphemes.toNextBoundary(); to != -1;
                 to = graphemes.toNextBoundary()) {
                if (from > 0)
                    out += QChar(0x200B);
                out += word.mid(from, to - from);
                from = to;
            }
        }
        start = end;
    }
    return out;
}

QPushButton* makeButton(const char* key, const char* name, QWidget* parent) {
    auto* button = new QPushButton(theme::tr(key), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(theme::ownTextFont());
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

ProminentButton* makeProminent(const char* key, const char* name, ProminentButton::Size size,
                               QWidget* parent) {
    auto* button = new ProminentButton(size, parent);
    button->setText(theme::tr(key));
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(theme::ownTextFont());
    return button;
}

Divider* makeDivider(const char* name, QWidget* parent) {
    auto* line = new Divider(parent);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

} // namespace

// The caption's room: it reads as the text alone, and is a Tab stop only while it scrolls,
// so that the keyboard can reach the rest of a long message. Then it is named by the text
// and shows a focus ring around it.
class CaptionArea : public QScrollArea {
public:
    static constexpr int ringRoom = 4;

    explicit CaptionArea(QWidget* parent)
        : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
    }

    bool scrolls() const { return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }

    void setScrolls(bool on, const QString& name) {
        setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        const int room = on ? ringRoom : 0;
        setViewportMargins(room, room, room, room);
        setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
        setAccessibleName(on ? name : QString());
    }

    // Once it is settled whether it scrolls: a stop no more, it hands the focus on.
    void passFocusIfNoStop() {
        if (hasFocus() && focusPolicy() == Qt::NoFocus)
            focusNextChild();
    }

    // What the text may take across: the area, less the ring's room and the scroll bar.
    int textWidth(int areaWidth) const {
        if (!scrolls())
            return areaWidth;
        return areaWidth - 2 * ringRoom - verticalScrollBar()->sizeHint().width();
    }

protected:
    bool event(QEvent* event) override {
        const bool handled = QScrollArea::event(event);
        // The frame's own paint: the viewport and the text on it are transparent, so the
        // ring drawn here around the viewport shows.
        if (event->type() == QEvent::Paint && hasFocus() &&
            window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(theme::focusRing(palette()), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(viewport()->geometry()).adjusted(-3, -3, 3, 3), 3, 3);
        }
        return handled;
    }
};

int LibraryView::rowSpacing() const {
    // The style's own gap between neighbours in a row; nested rows would otherwise take
    // the root column's 20.
    const int spacing =
        style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::Label, Qt::Horizontal);
    return spacing >= 0 ? spacing : 8;
}

LibraryView::LibraryView(std::shared_ptr<LibraryModel> model, QWidget* parent)
    : QWidget(parent)
    , model(std::move(model)) {
    installAccessibility();
    setObjectName(QStringLiteral("libraryView"));
    setFixedSize(contentWidth, contentHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFont(theme::ownTextFont());

    rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(padding, padding, padding, padding);
    rootLayout->setSpacing(20);
    buildHeader(rootLayout);
    auto* divider = makeDivider("headerDivider", this);
    dividers.append(divider);
    rootLayout->addWidget(divider);
    firstChoice = buildFirstChoice();
    mainPanel = buildMainPanel();
    rootLayout->addWidget(firstChoice, 1);
    rootLayout->addWidget(mainPanel, 1);
    applyColours();

    // The model notifies before it assigns: read it only once the change has landed.
    changes = this->model->objectWillChange.subscribe([this] { scheduleRebuild(); });
    rebuild();
}

LibraryView::~LibraryView() = default;

void LibraryView::buildHeader(QVBoxLayout* root) {
    auto* row = new QHBoxLayout;
    row->setSpacing(rowSpacing());
    appSymbol =
        new SymbolView(Symbol::PhotoOnRectangleAngled, 21, QFont::Medium, theme::green(), this);
    appSymbol->setObjectName(QStringLiteral("appSymbol"));
    row->addWidget(appSymbol, 0, Qt::AlignVCenter);
    row->addWidget(makeLabel(QString::fromUtf8(viewtexts::productName),
                             theme::font(22, QFont::DemiBold), "productName", this),
                   0, Qt::AlignVCenter);
    row->addStretch(1);

    statusLabel = new QWidget(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    auto* label = new QHBoxLayout(statusLabel);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(5);
    statusSymbol =
        new SymbolView(Symbol::CircleDotted, 13, QFont::Normal, theme::green(), statusLabel);
    statusSymbol->setObjectName(QStringLiteral("statusSymbol"));
    statusTitle = makeLabel(QString(), theme::font(13, QFont::Normal), "statusTitle", statusLabel);
    label->addWidget(statusSymbol, 0, Qt::AlignVCenter);
    label->addWidget(statusTitle, 0, Qt::AlignVCenter);
    row->addWidget(statusLabel, 0, Qt::AlignVCenter);
    root->addLayout(row);
}

QWidget* LibraryView::buildFirstChoice() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("firstChoice"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(makeLabel(theme::tr(viewtexts::firstChoiceTitle),
                                theme::font(32, QFont::DemiBold), "firstChoiceTitle", panel),
                      0, Qt::AlignLeft);
    auto* detail = makeLabel(theme::tr(viewtexts::firstChoiceDetail), theme::ownTextFont(),
                             "firstChoiceDetail", panel);
    secondaryLabels.append(detail);
    column->addWidget(detail, 0, Qt::AlignLeft);
    auto* choose = makeProminent(viewtexts::chooseLocation, "chooseLocation",
                                 ProminentButton::Size::Large, panel);
    connect(choose, &QPushButton::clicked, this, [this] { model->pickFolder(); });
    column->addWidget(choose, 0, Qt::AlignLeft);
    column->addStretch(1);
    return panel;
}

QWidget* LibraryView::buildMainPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("mainPanel"));
    auto* main = new QVBoxLayout(panel);
    mainLayout = main;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(20);

    auto* pairingRow = new QHBoxLayout;
    pairingRow->setSpacing(26);
    pairingPanel = new PairingPanel(panel);
    pairingPanel->setObjectName(QStringLiteral("pairingPanel"));
    pairingRow->addWidget(pairingPanel, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    bindingColumn = column;
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(makeLabel(theme::tr(viewtexts::bindTitle), theme::font(27, QFont::DemiBold),
                                "bindTitle", panel));
    caption = makeWrappedLabel("caption", panel);
    // A message too long for the window scrolls within the room it has.
    captionArea = new CaptionArea(panel);
    captionArea->setObjectName(QStringLiteral("captionArea"));
    // Sized here, not by the area: it would give the label the height of its narrowest form.
    captionArea->setWidgetResizable(false);
    captionArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    captionArea->setWidget(caption);
    // Transparent, so it reads as the text alone (setWidget filled the label's background).
    captionArea->viewport()->setAutoFillBackground(false);
    caption->setAutoFillBackground(false);
    column->addWidget(captionArea);

    pairingExpired = makeWrappedLabel("pairingExpired", panel);
    pairingExpired->setText(theme::tr(viewtexts::pairingExpired));
    column->addWidget(pairingExpired);
    newPairing =
        makeProminent(viewtexts::newPairing, "newPairing", ProminentButton::Size::Regular, panel);
    connect(newPairing, &QPushButton::clicked, this, [this] { model->refresh(true); });
    column->addWidget(newPairing, 0, Qt::AlignLeft);
    copyPairing = makeButton(viewtexts::copyPairing, "copyPairing", panel);
    connect(copyPairing, &QPushButton::clicked, this, [this] { model->copy(); });
    column->addWidget(copyPairing, 0, Qt::AlignLeft);
    enterInvite =
        makeProminent(viewtexts::enterInvite, "enterInvite", ProminentButton::Size::Regular, panel);
    connect(enterInvite, &QPushButton::clicked, this, [this] { model->enterInvite(); });
    column->addWidget(enterInvite, 0, Qt::AlignLeft);

    errorText = makeWrappedLabel("errorText", panel);
    column->addWidget(errorText);
    retry = makeButton(viewtexts::retry, "retry", panel);
    connect(retry, &QPushButton::clicked, this, [this] { model->retry(); });
    column->addWidget(retry, 0, Qt::AlignLeft);
    changeLocation = makeButton(viewtexts::changeLocation, "changeLocation", panel);
    connect(changeLocation, &QPushButton::clicked, this, [this] { model->pickFolder(); });
    column->addWidget(changeLocation, 0, Qt::AlignLeft);
    column->addStretch(1);
    secondaryLabels.append({caption, pairingExpired, errorText});

    pairingRow->addLayout(column, 1);
    main->addLayout(pairingRow);
    main->addStretch(1);
    auto* divider = makeDivider("footerDivider", panel);
    dividers.append(divider);
    main->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(rowSpacing());
    openOriginals = makeButton(viewtexts::openOriginals, "openOriginals", panel);
    connect(openOriginals, &QPushButton::clicked, this, [this] { model->reveal(); });
    footer->addWidget(openOriginals, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    startAtLogin = new QCheckBox(theme::tr(viewtexts::startAtLogin), panel);
    startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    startAtLogin->setFont(theme::ownTextFont());
    // Every change of state, whatever made it (a click, Space, an assistive tool's
    // Toggle), goes to the model; the view's own updates are made with signals blocked.
    connect(startAtLogin, &QCheckBox::toggled, this, [this](bool wanted) {
        model->toggleLogin(wanted);
        // The box shows the model's record, not the click: a refusal springs it back.
        const QSignalBlocker blocker(startAtLogin);
        startAtLogin->setChecked(model->startsAtLogin.get());
    });
    footer->addWidget(startAtLogin, 0, Qt::AlignVCenter);
    main->addLayout(footer);
    return panel;
}

void LibraryView::scheduleRebuild() {
    if (rebuildPending)
        return;
    rebuildPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildPending = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void LibraryView::rebuild() {
    ViewInputs inputs;
    inputs.root = model->root.get();
    inputs.status = model->status.get();
    inputs.busy = model->busy.get();
    inputs.error = model->error.get();
    inputs.startsAtLogin = model->startsAtLogin.get();
    inputs.pairingImage = [this](const std::string& text) {
        if (!drawnPairing || drawnPairing->first != text)
            drawnPairing.emplace(text, pairingImage(text));
        return drawnPairing->second;
    };
    ViewState next = makeViewState(inputs);
    if (applied && *applied == next)
        return;
    apply(next);
    applied = std::move(next);
}

void LibraryView::apply(const ViewState& s) {
    statusLabel->setVisible(s.statusLabel.has_value());
    if (s.statusLabel) {
        statusSymbol->setSymbol(s.statusLabel->symbol);
        statusTitle->setText(theme::tr(std::string(s.statusLabel->title).c_str()));
    }

    // Hide before showing so the layout never holds both panels at once. A hidden panel
    // is also disabled, so that nothing can press the buttons it holds.
    firstChoice->setEnabled(s.firstChoice);
    mainPanel->setEnabled(!s.firstChoice);
    if (s.firstChoice) {
        mainPanel->hide();
        firstChoice->show();
    } else {
        firstChoice->hide();
        pairingPanel->setContent(s.pairingContent, s.qrImage);
        // The host's message may be in any script: only our own texts skip shaping.
        const QFont captionFont = s.captionIsKey ? theme::ownTextFont() : theme::bodyFont();
        if (caption->font() != captionFont ||
            caption->font().styleStrategy() != captionFont.styleStrategy())
            caption->setFont(captionFont);
        const QString captionText =
            s.captionIsKey ? theme::tr(s.caption.c_str()) : QString::fromStdString(s.caption);
        caption->setText(breakingLongWords(captionText, QFontMetrics(captionFont), columnWidth()));
        caption->setAccessibleName(captionText);
        captionArea->setVisible(!captionText.isEmpty());
        const bool pairingActions = s.actions == ActionGroup::Pairing;
        pairingExpired->setVisible(pairingActions && s.pairingExpiredShown);
        showAction(newPairing, pairingActions);
        showAction(copyPairing, pairingActions, s.copyEnabled);
        showAction(enterInvite, s.actions == ActionGroup::Invite);
        // The model's fixed sentences, looked up in the model's context.
        errorText->setText(s.error
                               ? QCoreApplication::translate(textcontexts::model, s.error->c_str())
                               : QString());
        errorText->setVisible(s.error.has_value());
        showAction(retry, s.error.has_value());
        showAction(changeLocation, s.error.has_value());
        openOriginals->setEnabled(s.folderEnabled);
        {
            const QSignalBlocker blocker(startAtLogin);
            startAtLogin->setChecked(s.startsAtLogin);
        }
        mainPanel->show();
    }
    fitPadding();
}

void LibraryView::showAction(QPushButton* button, bool shown, bool enabled) {
    // Hidden means out of reach too: an assistive tool can still press a hidden button.
    button->setVisible(shown);
    button->setEnabled(shown && enabled);
}

void LibraryView::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, as Space does. Outside a dialog Qt's buttons
    // leave Enter to their parent; making them auto-default would change their margins.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (enter && event->modifiers() == Qt::NoModifier && button && isAncestorOf(button) &&
        button->isVisible() && button->isEnabled()) {
        button->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LibraryView::fitPadding() {
    // The content is centred in the fixed frame. When it needs more than the inner height
    // (a long host message beside an error, a large desktop font), the room comes first
    // from the top and bottom padding, then from the gaps, never from the texts.
    struct Fit {
        int padding, rootGap, mainGap, columnGap;
    };
    static constexpr Fit fits[] = {
        {27, 20, 20, 12}, {21, 20, 20, 12}, {18, 18, 18, 12}, {15, 16, 16, 12}, {12, 14, 14, 10},
        {10, 12, 12, 8},  {8, 10, 10, 6},   {6, 8, 8, 5},     {4, 6, 6, 4},     {2, 4, 4, 3}};
    // No scroll bar unless it must scroll: its width alone could wrap a line that fits.
    captionArea->setScrolls(false, QString());
    // An empty caption has no height for a width (-1); its area is hidden then anyway.
    const int fullCaption = std::max(0, caption->heightForWidth(columnWidth()));
    captionArea->setFixedHeight(fullCaption);
    int needed = 0;
    for (const Fit& fit : fits) {
        rootLayout->setContentsMargins(padding, fit.padding, padding, fit.padding);
        rootLayout->setSpacing(fit.rootGap);
        mainLayout->setSpacing(fit.mainGap);
        bindingColumn->setSpacing(fit.columnGap);
        needed = neededHeight();
        if (needed <= contentHeight)
            break;
    }
    // Still too tall with the smallest gaps: the caption gives up what is missing and
    // scrolls; the window keeps its size, and every other text stays whole.
    if (needed > contentHeight) {
        const int line = QFontMetrics(caption->font()).lineSpacing();
        captionArea->setScrolls(true, caption->accessibleName());
        captionArea->setFixedHeight(
            std::max(line + 2 * CaptionArea::ringRoom, fullCaption - (needed - contentHeight)));
        neededHeight();
    }
    rootLayout->activate();
    // The column's width, less the scroll bar and the focus ring's room when it scrolls: the
    // viewport has no width of its own yet when the state arrives before the first layout.
    const int width = captionArea->textWidth(columnWidth());
    caption->resize(width, std::max(0, caption->heightForWidth(width)));
    captionArea->passFocusIfNoStop();
}

int LibraryView::columnWidth() {
    // The pairing row is the panel, its gap of 26, and the column taking the rest.
    return contentWidth - 2 * padding - PairingPanel::side - 26;
}

int LibraryView::neededHeight() {
    // Texts changed while their parts were hidden, and the gaps just set, leave stale size
    // hints in the nested layouts and in their parents' items; start them all afresh.
    for (QLayout* layout : findChildren<QLayout*>())
        layout->invalidate();
    for (QWidget* part : {statusLabel, firstChoice, mainPanel})
        part->updateGeometry();
    return rootLayout->hasHeightForWidth() ? rootLayout->totalHeightForWidth(contentWidth)
                                           : rootLayout->totalSizeHint().height();
}

void LibraryView::applyColours() {
    const QPalette& base = palette();
    for (QLabel* label : secondaryLabels) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, theme::secondaryText(base));
        label->setPalette(p);
    }
    for (Divider* line : dividers)
        line->setColour(theme::separator(base));
    // Chosen against the window's actual colour: a dark palette needs a lighter green.
    const QColor green = theme::greenOn(base.color(QPalette::Window));
    QPalette title = statusTitle->palette();
    title.setColor(QPalette::WindowText, green);
    statusTitle->setPalette(title);
    statusSymbol->setColour(green);
    appSymbol->setColour(green);
}

void LibraryView::changeEvent(QEvent* event) {
    // Also sent while the constructor sets the background, before the children exist.
    if (event->type() == QEvent::PaletteChange && statusTitle)
        applyColours();
    QWidget::changeEvent(event);
}

} // namespace oskeltra

#include "moc_LibraryView.cpp"
