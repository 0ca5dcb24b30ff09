// Saves a PNG of Kestrow's window, drawn on the offscreen platform: run by
// scripts/screenshot-kestrow.sh, not by the test suites.
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <cstdio>

#include "Unit1.h"
#include "shell/ShellApi.h"
#include "widgets/Application.h"
#include "widgets/ShellViews.h"

int main(int argc, char** argv) {
    if (argc != 4 || argv[3][0] != '/') {
        std::fprintf(stderr, "usage: kestrow_screenshot OUT.png SHOWN-FOLDER /RECORDER-IMAGE.iso\n");
        return 2;
    }
    // An image file stands in as the recorder: the window needs one to open.
    shell::TXorrisoConfig recorder;
    recorder.target = argv[3];
    shell::TXorrisoCDBurnFactory factory(recorder);
    shell::SetCDBurnFactory(&factory);
    vt::TApplication app(argc, argv, "kestrow");
    TForm1 form;
    form.JamShellList1->SetPath(argv[2]);
    form.show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    form.Timer1Timer();
    QCoreApplication::processEvents();
    const bool ok = form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    app.Dispatcher().Shutdown();
    shell::SetCDBurnFactory(nullptr);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return ok ? 0 : 1;
}
