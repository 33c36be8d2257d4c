// Writes the icons the desktop shows for us, drawn by the same code as the icons the
// application paints itself, so that the menu, the panel and the window always agree.
//
//   oskeltra-icon-export <hicolor-dir> <size>...
//
// gives <hicolor-dir>/<size>x<size>/apps/oskeltra.png for each size, and
// scalable/apps/oskeltra.svg, scalable/apps/oskeltra-symbolic.svg and
// scalable/apps/oskeltra-attention-symbolic.svg.

#include "tools/iconexport/PathRecorder.h"
#include "ui/Icons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <cstdio>

namespace {

using oskeltra::PathRecorder;

QString number(double value) {
    QString text = QString::number(value, 'f', 3);
    // Trailing zeros only make the file longer.
    while (text.contains(QLatin1Char('.')) &&
           (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString pathData(const QPainterPath& path) {
    QString d;
    QTextStream out(&d);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out << 'M' << number(e.x) << ' ' << number(e.y);
            break;
        case QPainterPath::LineToElement:
            out << 'L' << number(e.x) << ' ' << number(e.y);
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            out << 'C' << number(e.x) << ' ' << number(e.y) << ' ' << number(c2.x) << ' '
                << number(c2.y) << ' ' << number(end.x) << ' ' << number(end.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break; // consumed with its curve
        }
    }
    return d;
}

// The icon as filled paths, `side` units square, drawn on a canvas of `canvas` units (a
// drawing cut by a shape becomes polygons: made large, they stay smooth when scaled up);
// empty when its drawing used anything plain fills cannot say, so that a change there fails
// the build, not the icon.
QByteArray svgOf(const QIcon& icon, int side, bool symbolic, int canvas = 0) {
    if (canvas <= 0)
        canvas = side;
    PathRecorder recorder(QSize(canvas, canvas));
    {
        QPainter painter(&recorder);
        icon.paint(&painter, QRect(0, 0, canvas, canvas));
    }
    if (!recorder.complete() || recorder.fills().isEmpty())
        return {};

    QString text;
    QTextStream out(&text);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << side << "\" height=\"" << side
        << "\" viewBox=\"0 0 " << canvas << ' ' << canvas << "\">\n";
    if (symbolic) {
        // Panels recolour symbolic icons: GTK fills every path with its foreground, KDE
        // rewrites this style sheet with its text colour.
        out << "  <style type=\"text/css\" id=\"current-color-scheme\">"
               ".ColorScheme-Text { color:#2e3436; }</style>\n";
    }
    for (const PathRecorder::Fill& fill : recorder.fills()) {
        out << "  <path";
        if (symbolic)
            out << " class=\"ColorScheme-Text\" fill=\"currentColor\"";
        else
            out << " fill=\"" << fill.colour.name(QColor::HexRgb) << '"';
        if (!symbolic && fill.colour.alpha() != 255)
            out << " fill-opacity=\"" << number(fill.colour.alphaF()) << '"';
        if (fill.path.fillRule() == Qt::OddEvenFill)
            out << " fill-rule=\"evenodd\"";
        out << " d=\"" << pathData(fill.path) << "\"/>\n";
    }
    out << "</svg>\n";
    out.flush();
    return text.toUtf8();
}

bool write(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

int fail(const char* what, const QString& path) {
    std::fprintf(stderr, "oskeltra-icon-export: %s: %s\n", what, qPrintable(path));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Painting into images needs no application object, nor a display of any kind.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: oskeltra-icon-export <hicolor-dir> <size>...\n");
        return 2;
    }
    const QString root = arguments.at(1);
    const QIcon icon = oskeltra::appIcon();

    for (qsizetype i = 2; i < arguments.size(); ++i) {
        bool ok = false;
        const int side = arguments.at(i).toInt(&ok);
        if (!ok || side <= 0 || side > 1024)
            return fail("not an icon size", arguments.at(i));
        const QString path = QStringLiteral("%1/%2x%2/apps/oskeltra.png").arg(root).arg(side);
        // Painted as QIcon::pixmap() paints it for the window and the tray at this size.
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            icon.paint(&painter, QRect(0, 0, side, side));
        }
        if (!QDir().mkpath(QFileInfo(path).path()) || !image.save(path, "PNG"))
            return fail("cannot write", path);
    }

    const QString scalable = root + QStringLiteral("/scalable/apps/");
    const QByteArray full = svgOf(icon, 128, false);
    if (full.isEmpty())
        return fail("the application icon is not plain filled paths", scalable);
    if (!write(scalable + QStringLiteral("oskeltra.svg"), full))
        return fail("cannot write", scalable + QStringLiteral("oskeltra.svg"));
    // The tray's drawing: the symbol alone, ink to be chosen by the panel.
    const QByteArray symbolic = svgOf(oskeltra::symbolicAppIcon(Qt::black), 16, true);
    if (symbolic.isEmpty())
        return fail("the symbolic icon is not plain filled paths", scalable);
    if (!write(scalable + QStringLiteral("oskeltra-symbolic.svg"), symbolic))
        return fail("cannot write", scalable + QStringLiteral("oskeltra-symbolic.svg"));
    // The same with the dot the tray shows while something needs the user.
    const QByteArray attention = svgOf(oskeltra::symbolicAppIcon(Qt::black, true), 16, true, 256);
    if (attention.isEmpty())
        return fail("the attention icon is not plain filled paths", scalable);
    if (!write(scalable + QStringLiteral("oskeltra-attention-symbolic.svg"), attention))
        return fail("cannot write", scalable + QStringLiteral("oskeltra-attention-symbolic.svg"));
    return 0;
}
