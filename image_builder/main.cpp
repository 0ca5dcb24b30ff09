// Vantrel: builds ISO 9660 images with a Joliet tree from dropped files.
#include "image_builder/DeviceCaps.h"
#include "image_builder/Main.h"
#include "widgets/Application.h"

int main(int argc, char** argv) {
    vt::TApplication app(argc, argv, "Vantrel");
    app.SetTitle("Vantrel");
    TForm1 Form1;
    // The capabilities dialog lives for the whole run.
    TForm2 form2;
    Form2 = &form2;
    Form1.show();
    const int result = app.Run();
    Form2 = nullptr;
    return result;
}
