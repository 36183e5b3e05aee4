// Draws the application icon (a chip receiving a downward arrow) at 16, 32
// and 48 pixels and writes the PNGs used by Qt and the ICO used by the
// Windows resource script. Run it from the icons folder when the look changes:
//   cmake --build <build> --target kxb710writer-draw-icons
//   (cd res/icons && <build>/src/ui/kxb710writer-draw-icons)
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSizes[] = {16, 32, 48};

// All shapes are laid out on a 48-unit grid and scaled to the target size.
QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);

    // Pins on both sides of the chip.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb0, 0xb8, 0xc0));
    for (int y = 14; y <= 38; y += 8) {
        p.drawRect(QRectF(4, y, 6, 4));
        p.drawRect(QRectF(38, y, 6, 4));
    }
    // Chip body.
    p.setBrush(QColor(0x1f, 0x3a, 0x5f));
    p.setPen(QPen(QColor(0x0d, 0x1b, 0x2e), 1.5));
    p.drawRoundedRect(QRectF(9, 10, 30, 34), 4, 4);

    // The arrow: firmware going into the chip.
    QPainterPath arrow;
    arrow.moveTo(19, 2);
    arrow.lineTo(29, 2);
    arrow.lineTo(29, 18);
    arrow.lineTo(36, 18);
    arrow.lineTo(24, 34);
    arrow.lineTo(12, 18);
    arrow.lineTo(19, 18);
    arrow.closeSubpath();
    p.setBrush(QColor(0xff, 0x9f, 0x1c));
    p.setPen(QPen(QColor(0x9a, 0x52, 0x00), 1.5));
    p.drawPath(arrow);

    // Contact dot in the corner, as on a real package.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe0, 0xe8, 0xf0));
    p.drawEllipse(QPointF(15, 39), 2, 2);
    return image;
}

// An ICO entry holds a 32-bit bottom-up DIB (double height: colour rows, then
// the 1-bit transparency mask) so every resource compiler accepts it.
QByteArray DibEntry(const QImage& image) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const int w = image.width();
    const int h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    out << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32) << quint32(0)
        << quint32(w * h * 4 + maskStride * h) << qint32(0) << qint32(0) << quint32(0)
        << quint32(0);
    for (int y = h - 1; y >= 0; --y) {
        // Format_ARGB32 is stored as B, G, R, A bytes on little-endian hosts.
        out.writeRawData(reinterpret_cast<const char*>(image.constScanLine(y)), w * 4);
    }
    for (int y = h - 1; y >= 0; --y) {
        std::vector<char> row(maskStride, 0);
        for (int x = 0; x < w; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] |= char(0x80 >> (x % 8));
        }
        out.writeRawData(row.data(), maskStride);
    }
    return data;
}

bool WriteIco(const QString& fileName, const std::vector<QImage>& images) {
    std::vector<QByteArray> entries;
    for (const QImage& image : images) entries.push_back(DibEntry(image));

    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out << quint8(images[i].width()) << quint8(images[i].height()) << quint8(0) << quint8(0)
            << quint16(1) << quint16(32) << quint32(entries[i].size()) << offset;
        offset += entries[i].size();
    }
    for (const QByteArray& entry : entries) out.writeRawData(entry.constData(), entry.size());

    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::vector<QImage> images;
    for (int size : kSizes) {
        images.push_back(DrawIcon(size));
        const QString name = QStringLiteral("kxb710writer-%1.png").arg(size);
        if (!images.back().save(name)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    if (!WriteIco(QStringLiteral("KXB710Writer.ico"), images)) {
        std::fprintf(stderr, "cannot write KXB710Writer.ico\n");
        return 1;
    }
    return 0;
}
