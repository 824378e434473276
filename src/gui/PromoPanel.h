#pragma once

#include <QWidget>

class QImage;
class QLabel;

namespace qingtong {

// The promotional side panel at the right of the list: the picture and its fixed text below
// it. The panel is hidden until there is a picture to show, so that the list has the whole
// width of the window otherwise.
class PromoPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 255;

    explicit PromoPanel(QWidget* parent = nullptr);

    // Shows the panel with `image` (at most 240 x 240); a null image hides it again.
    void showPicture(const QImage& image);
    bool hasPicture() const;

    QLabel* picture() const { return m_picture; }
    QLabel* label() const { return m_label; }

private:
    QLabel* m_picture = nullptr;
    QLabel* m_label = nullptr;
};

} // namespace qingtong
