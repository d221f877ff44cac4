// Stands for a downloaded installer in the hand-off test: writes its arguments, one a line, to the file
// TALMIR_INSTALLER_STUB_OUT names, and ends.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* out = std::getenv("TALMIR_INSTALLER_STUB_OUT");
    if (!out)
        return 2;
    std::FILE* file = std::fopen(out, "w");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return 0;
}
