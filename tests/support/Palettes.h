/*
 * Turns a named set of colours into a full QPalette: the style's standard palette is the base, and
 * the colours, where given, are painted over it.
 */
#pragma once

#include <QColor>
#include <QPalette>
#include <QStyle>
#include <optional>

// The palettes the window is checked in: the style's own, qt6ct's "darker" and Adwaita-dark.
namespace oskeltra::test {

struct PaletteCase {
    const char* name;
    // Set together or not at all: paletteFor tests window alone, then dereferences text and
    // highlight too.
    std::optional<QColor> window, text, highlight; // none: the style's standard palette
};

inline const PaletteCase lightPalette{"light", std::nullopt, std::nullopt, std::nullopt};
inline const PaletteCase darkerPalette{"darker", QColor(0x35, 0x35, 0x35), QColor(0xe6, 0xe6, 0xe6),
                                       QColor(0x2a, 0x82, 0xda)};
inline const PaletteCase adwaitaDarkPalette{"adwaita-dark", QColor(0x24, 0x24, 0x24),
                                            QColor(Qt::white), QColor(0x1b, 0x4a, 0x8a)};

inline QPalette paletteFor(const QStyle& style, const PaletteCase& c) {
    QPalette p = style.standardPalette();
    if (!c.window)
        return p;
    // Disabled is left out, so greyed controls keep the standard palette's colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, *c.window);
        // Qt divides the HSV value by 1.2 here, so the "darker" grey 0x35 (53) gives a base of
        // about 44.
        p.setColor(group, QPalette::Base, c.window->darker(120));
        p.setColor(group, QPalette::Button, *c.window);
        p.setColor(group, QPalette::WindowText, *c.text);
        p.setColor(group, QPalette::Text, *c.text);
        p.setColor(group, QPalette::ButtonText, *c.text);
        p.setColor(group, QPalette::Highlight, *c.highlight);
    }
    return p;
}

} // namespace oskeltra::test
