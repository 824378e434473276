/*
 * Lays out a fixed-width panel with a picture label and a text label at fixed positions, hidden at
 * the start. showPicture shows the panel with the image scaled down when needed, or hides it for a
 * null image; hasPicture reports whether a pixmap is set.
 */
#include "gui/PromoPanel.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "gui/GuiFonts.h"

namespace qingtong {

namespace {

const char* const kLabelText =
    "   纯带货交流群（禁止广告）\n\n   禁止割韭菜（纯交流）\n\n要的是抖音圈子！我们不做韭菜";

} // namespace

PromoPanel::PromoPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("promoPanel"));
    setFixedWidth(kWidth);

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("promoPicture"));
    // The 240 x 240 area matches the largest size showPicture lets an image keep.
    m_picture->setGeometry(5, 0, 240, 240);
    m_picture->setAlignment(Qt::AlignCenter);

    m_label = new QLabel(QString::fromUtf8(kLabelText), this);
    m_label->setObjectName(QStringLiteral("promoLabel"));
    m_label->setGeometry(21, 272, 216, 168);
    m_label->setAttribute(Qt::WA_TranslucentBackground);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setFont(lightFont());

    // Hidden until showPicture gets a non-null image.
    hide();
}

void PromoPanel::showPicture(const QImage& image)
{
    if (image.isNull()) {
        // Clearing the pixmap also makes hasPicture false.
        m_picture->clear();
        hide();
        return;
    }
    // Only larger images are scaled, keeping their proportions: 480 x 300 becomes 240 x 150, while
    // 100 x 100 stays as it is.
    const QImage fitted = image.width() > 240 || image.height() > 240
        ? image.scaled(240, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : image;
    m_picture->setPixmap(QPixmap::fromImage(fitted));
    show();
}

bool PromoPanel::hasPicture() const
{
    return !m_picture->pixmap().isNull();
}

} // namespace qingtong
