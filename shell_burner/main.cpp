// Kestrow: stages files in the CD-burning staging folder and burns it.
#include "Unit1.h"
#include "widgets/Application.h"

int main(int argc, char** argv) {
    vt::TApplication app(argc, argv, "kestrow");
    TForm1 form;
    form.show();
    const int code = app.Run();
    // Refuse further calls from a burn thread before the window is freed.
    app.Dispatcher().Shutdown();
    return code;
}
