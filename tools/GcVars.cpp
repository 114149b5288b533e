// gc-vars --root DIR: loads the variables as the controller does (defaults, then the variable
// files of the device folder, read only) and prints one line per record in menu-tree order:
// number (65535 when none);name;class;type;value text in the current language (secrets masked). A
// class whose files cannot be read is reported on standard error and shows its defaults.

#include "core/VarDescriptor.h"
#include "core/VarFiles.h"
#include "platform/DevicePath.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const char* root = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            root = argv[++i];
        else {
            std::fprintf(stderr, "usage: gc-vars --root DIR\n");
            return 2;
        }
    }
    if (root == nullptr) {
        std::fprintf(stderr, "usage: gc-vars --root DIR\n");
        return 2;
    }
    DevicePath::SetRoot(root);
    ResetAllVarsToDefault();
    for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c) {
        bool migrated = false;
        if (!LoadVarClass(*c, migrated))
            std::fprintf(stderr, "gc-vars: %cVars not loaded\n", *c);
        else if (migrated)
            std::fprintf(stderr, "gc-vars: %cVars carried over from another layout\n", *c);
    }
    std::string out;
    for (const VarDescriptor& var : GetVarList()) {
        out += std::to_string(var.number);
        out += ';';
        out += var.name;
        out += ';';
        out += var.classLetter;
        out += ';';
        out += var.typeLetter;
        out += ';';
        out += var.IsSecret() ? "********" : var.FormatValue();
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
