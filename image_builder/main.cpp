// Vantrel: builds ISO 9660 images with a Joliet tree from dropped files.
#include "image_builder/Main.h"
#include "widgets/Application.h"

int main(int argc, char** argv) {
    vt::TApplication app(argc, argv, "Vantrel");
    app.SetTitle("Vantrel");
    TForm1 Form1;
    Form1.show();
    return app.Run();
}
