#pragma once

#include "model/Published.h"
#include "ui/ViewState.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace oskeltra {

class CaptionArea;
class Divider;
class LibraryModel;
class PairingPanel;
class ProminentButton;
class SymbolView;

// The whole content of the window: shows the model's published values and turns clicks
// into the model's operations. Keeps no state of its own beyond what it last drew.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 570;
    static constexpr int contentHeight = 378;
    static constexpr int padding = 27;

    explicit LibraryView(std::shared_ptr<LibraryModel> model, QWidget* parent = nullptr);
    ~LibraryView() override;

    // What the window shows right now.
    const ViewState& state() const { return *applied; }

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildHeader(QVBoxLayout* root);
    QWidget* buildFirstChoice();
    QWidget* buildMainPanel();
    void scheduleRebuild();
    void rebuild();
    void apply(const ViewState& next);
    void applyColours();
    void showAction(QPushButton* button, bool shown, bool enabled = true);
    void fitPadding();
    int neededHeight();
    int rowSpacing() const;
    static int columnWidth();

    std::shared_ptr<LibraryModel> model;
    Subscription changes;
    bool rebuildPending = false;
    std::optional<ViewState> applied;
    // The last pairing text and its image: every poll brings the same text again.
    std::optional<std::pair<std::string, std::optional<QImage>>> drawnPairing;

    QVBoxLayout* rootLayout = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QVBoxLayout* bindingColumn = nullptr;
    QWidget* statusLabel = nullptr;
    SymbolView* appSymbol = nullptr;
    SymbolView* statusSymbol = nullptr;
    QLabel* statusTitle = nullptr;
    QList<Divider*> dividers;
    QList<QLabel*> secondaryLabels;

    QWidget* firstChoice = nullptr;
    QWidget* mainPanel = nullptr;
    PairingPanel* pairingPanel = nullptr;
    QLabel* caption = nullptr;
    CaptionArea* captionArea = nullptr;
    QLabel* pairingExpired = nullptr;
    ProminentButton* newPairing = nullptr;
    QPushButton* copyPairing = nullptr;
    ProminentButton* enterInvite = nullptr;
    QLabel* errorText = nullptr;
    QPushButton* retry = nullptr;
    QPushButton* changeLocation = nullptr;
    QPushButton* openOriginals = nullptr;
    QCheckBox* startAtLogin = nullptr;
};

} // namespace oskeltra
