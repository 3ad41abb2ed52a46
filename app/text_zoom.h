#pragma once
// One text size for every text area of a window (views and inputs), for this
// run only: Ctrl+plus and Ctrl+minus step it up and down, Ctrl+0 brings back
// the designed sizes, and Ctrl with the mouse wheel over a text area does the
// same. The styled runs keep their sizes relative to the area's own text.

#include <QFont>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <vector>

class QWidget;

namespace vesk {

class TextBox;

class TextZoom : public QObject {
    Q_OBJECT
public:
    // Takes every text area inside the window as it stands now.
    explicit TextZoom(QWidget *window);

    int percent() const { return m_percent; }
    void zoomIn();
    void zoomOut();
    void reset();
    void setPercent(int percent);

signals:
    void zoomed(int percent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Area {
        QPointer<TextBox> box;
        double designedPoints = 0;
        QHash<QString, QTextCharFormat> designedRuns;
        int designedMinimumHeight = 0;
        bool fixedHeight = false;
    };
    void apply(Area &area, int from, int to);
    void rescaleDocument(TextBox *box, int from, int to);
    void fitHeight(Area &area);
    static void keepAtTop(TextBox *box, int position);

    QWidget *m_window;
    std::vector<Area> m_areas;
    int m_percent;
    int m_wheel = 0; // wheel turn not yet worth a step, in eighths of a degree
};

} // namespace vesk
