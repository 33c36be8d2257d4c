// A StatusNotifier panel gets the symbolic drawing, named from the installed theme so that
// it can recolour it; where it is not installed, and on an XEmbed panel, whose colour the
// application cannot know, the panel gets the drawn tray icon that reads on any panel.

#include "ui/Icons.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

namespace oskeltra {
namespace {

class TrayIcon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(themes.isValid());
        saved = QGuiApplication::palette();
        savedPaths = QIcon::themeSearchPaths();
        savedTheme = QIcon::themeName();
    }
    void TearDown() override {
        QGuiApplication::setPalette(saved);
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedTheme);
    }

    // A theme folder holding hicolor, with our symbolic icon in it or not.
    void useTheme(bool withOurIcon) {
        const QString root = themes.path() + (withOurIcon ? "/with" : "/without");
        const QString apps = root + "/hicolor/scalable/apps";
        ASSERT_TRUE(QDir().mkpath(apps));
        QFile index(root + "/hicolor/index.theme");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
                    "[scalable/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        index.close();
        if (withOurIcon) {
            for (const QString& name : {QStringLiteral("oskeltra-symbolic.svg"),
                                        QStringLiteral("oskeltra-attention-symbolic.svg")}) {
                QFile::remove(apps + "/" + name);
                ASSERT_TRUE(
                    QFile::copy(QStringLiteral(OSKELTRA_HICOLOR_DIR) + "/scalable/apps/" + name,
                                apps + "/" + name));
            }
        }
        QIcon::setThemeSearchPaths({root});
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }

    static void setText(const QColor& colour) {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::WindowText, colour);
        QGuiApplication::setPalette(palette);
    }

    QTemporaryDir themes;
    QPalette saved;
    QStringList savedPaths;
    QString savedTheme;
};

TEST_F(TrayIcon, NamesTheInstalledSymbolicIconForAStatusNotifierPanel) {
    useTheme(true);
    const QIcon icon = trayIcon(true);
    // The name is what the panel receives and recolours.
    EXPECT_EQ(icon.name(), QStringLiteral("oskeltra-symbolic"));
    EXPECT_FALSE(icon.pixmap(QSize(22, 22)).isNull());
    const QIcon attention = trayIcon(true, true);
    EXPECT_EQ(attention.name(), QStringLiteral("oskeltra-attention-symbolic"));
    // Not the same picture: the panel must be able to tell the two apart.
    EXPECT_NE(attention.pixmap(QSize(22, 22), 1.0).toImage(),
              icon.pixmap(QSize(22, 22), 1.0).toImage());
}

struct PaletteCase {
    const char* name;
    bool statusNotifierHost;
    bool themed;
};

void PrintTo(const PaletteCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayIconInk : public TrayIcon, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(TrayIconInk, IsTheDrawingWhateverThePalette) {
    useTheme(GetParam().themed);
    for (const bool attention : {false, true}) {
        const QIcon icon = trayIcon(GetParam().statusNotifierHost, attention);
        EXPECT_TRUE(icon.name().isEmpty());
        // The panel's colour is not the palette's: a dark panel's light text, then a light
        // panel's dark text, and the same pixels go out.
        const QImage drawn = drawnTrayIcon(attention).pixmap(QSize(22, 22), 1.0).toImage();
        for (const QColor text : {QColor(240, 240, 240), QColor(30, 30, 30)}) {
            setText(text);
            EXPECT_EQ(icon.pixmap(QSize(22, 22), 1.0).toImage(), drawn)
                << text.name().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrayIconInk,
                         ::testing::Values(PaletteCase{"StatusNotifierWithoutInstalledIcon", true,
                                                       false},
                                           PaletteCase{"XEmbedWithInstalledIcon", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as a panel of this colour shows it: the highest contrast any part of the
// drawing reaches against the panel.
double strongestContrastOn(const QIcon& icon, const QColor& panel) {
    QImage shown(22, 22, QImage::Format_RGB32);
    shown.fill(panel);
    QPainter p(&shown);
    p.drawPixmap(0, 0, icon.pixmap(QSize(22, 22), 1.0));
    p.end();
    double best = 1;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            best = std::max(best, contrast(shown.pixel(x, y), panel.rgb()));
    return best;
}

TEST_F(TrayIcon, OnAnXEmbedPanelReadsOnLightAndDarkPanelsWhateverThePalette) {
    useTheme(true);
    // The application's palette says nothing of the panel: a light application on a dark
    // panel, a dark one on a light panel.
    for (const QColor text : {QColor(30, 30, 30), QColor(240, 240, 240)}) {
        setText(text);
        const QIcon icon = trayIcon(false);
        EXPECT_TRUE(icon.name().isEmpty());
        for (const QColor panel : {QColor(0x20, 0x20, 0x20), QColor(0x3c, 0x3c, 0x3c),
                                   QColor(0xef, 0xef, 0xef), QColor(Qt::white)}) {
            SCOPED_TRACE(panel.name().toStdString() + " " + text.name().toStdString());
            EXPECT_GE(strongestContrastOn(icon, panel), 3.0);
        }
    }
}

TEST_F(TrayIcon, DrawnIconIsPaintedAtTheDevicePixelRatio) {
    useTheme(false);
    setText(Qt::black);
    const QIcon icon = trayIcon(false);
    for (const double ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QPixmap scaled = icon.pixmap(QSize(22, 22), ratio);
        const QSize device = (QSizeF(22, 22) * ratio).toSize();
        EXPECT_EQ(scaled.size(), device);
        EXPECT_DOUBLE_EQ(scaled.devicePixelRatio(), ratio);
        // Not a small bitmap blown up: the same as drawing at the device size outright.
        QImage direct = icon.pixmap(device, 1.0).toImage();
        direct.setDevicePixelRatio(ratio);
        EXPECT_EQ(scaled.toImage(), direct);
    }
}

} // namespace
} // namespace oskeltra
