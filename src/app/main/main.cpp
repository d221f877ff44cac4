#include "app/gui/startup.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        return talmir::run(argc, argv);
    } catch (const std::exception& e) {
        // A failure on the start-up road ends the process; it is never retried.
        std::fprintf(stderr, "talmir-pos: fallo fatal: %s\n", talmir::oneLine(e.what()).c_str());
        return talmir::fatalExitCode;
    } catch (...) {
        std::fprintf(stderr, "talmir-pos: fallo fatal\n");
        return talmir::fatalExitCode;
    }
}
