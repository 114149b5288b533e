// gc-vars --root DIR: loads the variables as the controller does (defaults, then the variable
// files of the device folder, read only, then the settings derived from them) and prints one line
// per record in menu-tree order: number (65535 when none);name;class;type;value text in the
// current language (secrets masked). A class whose files cannot be read is reported on standard
// error and shows its defaults. Takes no lock and writes nothing, so it also reads a folder that a
// running controller holds. A folder that does not exist lists nothing and exits 2.
//
// gc-vars --root DIR --set NAME=VALUE [--set NAME=VALUE ...]: commissioning without the screen.
// Holds the device folder's single-instance lock while it writes, brings up what the settings
// depend on as the controller's start does, opens the calibration lock and writes each value in
// order through the access layer as an operator types it: the parameter log takes the entries,
// the class files are saved and the change callbacks run. Each value passes the validators the
// running controller applies. The commands that the running controller carries out (deleting
// logs and archives, the analyser's method, a new signature key pair) are refused before anything
// is written: here they would only be stored. A key pair is bound to the identity the controller
// reads from its network adapter at run time (MacAddress1), so only the running controller can
// make one that it will load. Exit 0 when every value was taken; 1 at the first refused one (the
// values before it stay); 2 for a wrong command line or a folder that is missing or held by a
// running controller (nothing changed then).
//
// --only-changes leaves out each --set whose value the folder holds already, so that a tool that
// sets the same values before every start adds no parameter-log entries: a text (a secret too,
// compared without showing it) or a whole number whose text is the one shown for it. Other values
// are written all the same: the text shown for them may be rounded.

#include "analysis/calc/CalculationCallbacks.h"
#include "analysis/control/RunStateCallbacks.h"
#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/time/TimeCallbacks.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZoneSelection.h"
#include "core/vars/SettingValidators.h"
#include "core/vars/VarAccessCallbacks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarInput.h"
#include "core/vars/VarValues.h"
#include "dsfg/settings/DsfgSettings.h"
#include "platform/Clock.h"
#include "platform/files/DevicePath.h"
#include "platform/files/InstanceLock.h"
#include "platform/files/Registry.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "results/UserArchiveCallbacks.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
constexpr const char* USAGE = "usage: gc-vars --root DIR [--only-changes] [--set NAME=VALUE ...]\n";
constexpr const char* SECRET_MASK = "********";

struct Assignment {
    const VarDescriptor* var = nullptr;
    std::string value;
};

struct Options {
    const char* root = nullptr;
    std::vector<std::string> sets;
    bool onlyChanges = false;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            options.root = argv[++i];
        else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc &&
                 std::strchr(argv[i + 1], '=') > argv[i + 1])
            options.sets.emplace_back(argv[++i]);
        else if (std::strcmp(argv[i], "--only-changes") == 0)
            options.onlyChanges = true;
        else
            return false;
    }
    return options.root != nullptr;
}

std::string ShownValue(const VarDescriptor& var)
{
    return var.IsSecret() ? SECRET_MASK : var.FormatValue();
}

// Commands that the running controller carries out when they are set; here they would only be
// stored, and read as done.
struct RunningOnlyCommand {
    VarId var;
    const char* why;
};

constexpr const char* CARRIED_OUT_BY_GC = "a command that the running gc carries out";

const RunningOnlyCommand RUNNING_ONLY[] = {
    {Var::SignNeuerSchluessel,
     "a key pair is bound to the network adapter that only the running gc reads"},
    {Var::DeleteEventLog, CARRIED_OUT_BY_GC},
    {Var::DeleteAllArchives, CARRIED_OUT_BY_GC},
    {Var::DeleteAnaArchives, CARRIED_OUT_BY_GC},
    {Var::DeleteDayArchives, CARRIED_OUT_BY_GC},
    {Var::DeleteMonArchives, CARRIED_OUT_BY_GC},
    {Var::MessMethDownload, CARRIED_OUT_BY_GC},
    {Var::MessMethUpload, CARRIED_OUT_BY_GC},
    {Var::AlarmQuit, CARRIED_OUT_BY_GC},
    {Var::CalcSim, CARRIED_OUT_BY_GC},
};

// Why only the running controller can take the setting; null when gc-vars can.
const char* RunningOnly(const VarDescriptor& var)
{
    for (const RunningOnlyCommand& c : RUNNING_ONLY)
        if (&Desc(c.var) == &var)
            return c.why;
    return nullptr;
}

// Every name must be known and a setting before anything is written. The values are never
// echoed: one of them may be a secret.
bool ResolveAssignments(const std::vector<std::string>& sets, std::vector<Assignment>& out)
{
    for (const std::string& set : sets) {
        const auto equals = set.find('=');
        const std::string name = set.substr(0, equals);
        const VarDescriptor* var = FindVarByName(name);
        if (var == nullptr) {
            std::fprintf(stderr, "gc-vars: no variable \"%s\"; nothing was changed\n",
                         name.c_str());
            return false;
        }
        if (!var->IsSettingClass()) {
            std::fprintf(stderr, "gc-vars: %s is no setting (class %c); nothing was changed\n",
                         var->name, var->classLetter);
            return false;
        }
        if (const char* why = RunningOnly(*var)) {
            std::fprintf(stderr, "gc-vars: %s: %s; set it there. Nothing was changed\n", var->name,
                         why);
            return false;
        }
        out.push_back({var, set.substr(equals + 1)});
    }
    return true;
}

int PrintListing()
{
    ResetAllVarsToDefault();
    for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c) {
        bool migrated = false;
        if (!LoadVarClass(*c, migrated))
            std::fprintf(stderr, "gc-vars: %cVars not loaded\n", *c);
        else if (migrated)
            std::fprintf(stderr, "gc-vars: %cVars carried over from another layout\n", *c);
    }
    ApplyLoadedSettings();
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
        out += ShownValue(var);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}

// What the controller's start-up brings up before an operator can change a setting, without the
// interfaces: the registry and the program clock (log times, time settings), both logs, the
// links and callbacks, the variables with the settings derived from them, and the time
// variables. Status codes stay out of the event log (no link): they describe this short session,
// and the controller raises them again from the saved settings when it starts.
void BringUpSettings(const std::filesystem::path& root)
{
    static VarDbTimeVariables timeVariables;
    // Without a running stack: the bus addresses are checked, nothing is sent.
    static DsfgSettingsServices dsfgServices;
    if (!Registry::Instance().Open(root / "registry.json"))
        std::fprintf(stderr, "gc-vars: %s; went on with an empty registry\n",
                     Registry::Instance().LastError().c_str());
    TheProgramClock().Load();
    OpenLogs();
    ServiceLinks links;
    links.paramLog = &ParamLogForSettings();
    links.timeVariables = &timeVariables;
    links.timeTextParser = &ParseTimeDate;
    links.dsfg = &dsfgServices;
    InstallLinks(links);
    RegisterSettingValidators();
    RegisterAccessCallbacks();
    RegisterCalculationCallbacks();
    RegisterTimeCallbacks();
    RegisterUserArchiveCallbacks();
    // No controller here: only the validations of the run-state settings take effect.
    RegisterRunStateCallbacks({});
    LoadAllVariables();
    ApplyLoadedSettings();
    InitTimeVariables();
    // The commissioning engineer holds the key.
    SetU16(Var::FrontkeyStatus, 1);
}

// Writes one value; false (with the reason on standard error) when it was refused or its file
// could not be written.
bool Apply(const Assignment& a)
{
    // Status code 1 says that a variable file could not be written; cleared first, it tells
    // whether this write's save failed (or another class's file stays unwritten).
    SetStatus(Status::ConfigFile, false, -1);
    std::string error;
    const bool taken = SetFromInput(*a.var, a.value, &error);
    if (IsStatusActive(Status::ConfigFile)) {
        std::fprintf(stderr, "gc-vars: %s: a variable file could not be written\n", a.var->name);
        return false;
    }
    if (!taken) {
        std::fprintf(stderr, "gc-vars: %s: %s\n", a.var->name,
                     error.empty() ? "refused" : error.c_str());
        return false;
    }
    std::printf("%s=%s\n", a.var->name, ShownValue(*a.var).c_str());
    return true;
}

// Whether the folder holds the assigned value already (see --only-changes).
bool Holds(const Assignment& a)
{
    switch (a.var->typeLetter) {
    case 'S':
    case 'C':
        return GetText(*a.var) == CutToUtf16Units(a.value, VAR_TEXT_UNITS);
    case 'i':
    case 'l':
        return a.var->FormatValue() == a.value;
    default:
        return false;
    }
}

int WriteSettings(const std::filesystem::path& root, const std::vector<Assignment>& assignments,
                  bool onlyChanges)
{
    InstanceLock lock;
    switch (lock.AcquireDevice(root)) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::HeldByOther:
        std::fprintf(stderr,
                     "gc-vars: \"%s\" is in use by a running gc; stop it first. Nothing was "
                     "changed.\n",
                     root.c_str());
        return EXIT_USAGE;
    case InstanceLock::Result::Error:
        std::fprintf(stderr, "gc-vars: %s; nothing was changed\n", lock.LastError().c_str());
        return EXIT_USAGE;
    }
    BringUpSettings(root);
    int result = 0;
    for (const Assignment& a : assignments) {
        if (onlyChanges && Holds(a))
            continue;
        if (!Apply(a)) {
            result = EXIT_REFUSED;
            break;
        }
    }
    std::fflush(stdout);
    InstallLinks(ServiceLinks{});
    CloseLogs();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const std::filesystem::path root = options.root;
    // Without the folder a listing would show the defaults as if they were a device's values.
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        std::fprintf(stderr, "gc-vars: no device folder \"%s\"\n", root.c_str());
        return EXIT_USAGE;
    }
    DevicePath::SetRoot(root);
    if (options.sets.empty())
        return PrintListing();
    std::vector<Assignment> assignments;
    if (!ResolveAssignments(options.sets, assignments))
        return EXIT_REFUSED;
    return WriteSettings(root, assignments, options.onlyChanges);
}
