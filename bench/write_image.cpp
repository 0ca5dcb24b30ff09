// Builds an ISO 9660 image with a Joliet tree of one folder with the engine,
// as the image builder does: the folder's contents into the root, laid out
// and written by the cache and writer threads (or synchronously).
//
//   write_image [--sync] FOLDER IMAGE
#include <cstdio>
#include <cstring>
#include <string>

#include "CDR/tnCDBC.h"
#include "runtime/Exceptions.h"
#include "runtime/Threads.h"

int main(int argc, char** argv) {
    bool sync = false;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--sync") == 0) sync = true, ++i;
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: write_image [--sync] FOLDER IMAGE\n");
        return 2;
    }
    const std::string folder = argv[i], image = argv[i + 1];
    rt::TPumpedDispatcher dispatcher;
    rt::SetMainThread();
    rt::SetMainDispatcher(&dispatcher);
    int result = 1;
    try {
        TTarnelBurner burner(nullptr);
        burner.JolietFileSystem = true;
        bool done = false;
        burner.OnWriteDone = [&](rt::TObject*, uint8_t code) {
            done = true;
            result = code;
            if (code != 0)
                std::fprintf(stderr, "write failed with code %u: %s\n", code, burner.CurrentFile().c_str());
        };
        burner.AddDir(burner.FRoot, folder + "/", "*.*", 63, true, false);
        burner.PrepareImage(true, nullptr);
        if (sync) {
            burner.WriteImage(image, true);
            result = 0;
        } else {
            burner.WriteImage(image, false);
            while (!dispatcher.PumpUntil([&] { return done; }, 1000)) {
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        result = 1;
    }
    dispatcher.Shutdown();
    rt::SetMainDispatcher(nullptr);
    return result;
}
