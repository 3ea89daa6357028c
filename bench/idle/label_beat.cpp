// The least a Qt widgets program can spend on what the list does at rest with
// recent copies on screen: a window of a dozen labels, one of which changes its
// text every 10 seconds. Measured beside quillo by bench/idle/run.sh, it shows
// what the toolkit's wake-up, repaint and flush cost on the machine at hand.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("label beat");
    auto* layout = new QVBoxLayout(&window);
    QList<QLabel*> labels;
    for (int i = 0; i < 12; ++i) {
        labels.append(new QLabel(QString("copied text number %1 · %2 minutes ago").arg(i).arg(4 * i + 2)));
        layout->addWidget(labels.last());
    }
    window.resize(700, 700);
    window.show();

    int beats = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        ++beats;
        labels[beats % labels.size()]->setText(QString("copied text · %1 minutes ago").arg(beats));
    });
    beat.start(10000);
    return app.exec();
}
