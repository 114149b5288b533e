// gc-vars --root DIR: loads the variables as the controller does (defaults, then the variable
// files of the device folder, read only, then the settings derived from them) and prints one line
// per record in menu-tree order: number (65535 when none);name;class;type;value text in the
// current language (secrets masked). A class whose files cannot be read is reported on standard
// error and shows its defaults; a folder without any variable file is reported once as holding no
// settings yet. Takes no lock and writes nothing, so it also reads a folder that a running
// controller holds. A folder that does not exist lists nothing and exits 2.
//
// gc-vars --root DIR --set NAME=VALUE [--set NAME=VALUE ...]: commissioning without the screen.
// Holds the device folder's single-instance lock while it writes, brings up what the settings
// depend on as the controller's start does, opens the calibration lock and writes each value in
// order through the access layer as an operator types it: the parameter log takes the entries,
// the class files are saved and the change callbacks run. Each value passes the validators the
// running controller applies; a refusal names the device's reason and what the setting takes. The
// commands that the running controller carries out (deleting logs and archives, the analyser's
// method, a new signature key pair) are refused before anything is written: here they would only
// be stored. A key pair is bound to the identity the controller reads from its network adapter at
// run time (MacAddress1), so only the running controller can make one that it will load. A text
// longer than a text setting holds is stored cut, as the screen stores it, with a warning. Exit 0
// when every value was taken; 1 at the first refused one (the values before it stay); 2 for a
// wrong command line or a folder that is missing or held by a running controller (nothing changed
// then). A run that takes no value leaves the folder as it found it: what bringing up the settings
// made there (the variable files, logs and registry of an empty folder) is removed again.
//
// --only-changes leaves out each --set whose value the folder holds already, so that a tool that
// sets the same values before every start adds no parameter-log entries: the value is compared as
// the setter would store it (a choice by its index, a real as the float or double it becomes, a
// text after the cut, a secret without showing it).

#include "analysis/calc/CalculationCallbacks.h"
#include "analysis/control/RunStateCallbacks.h"
#include "core/CDataLock.h"
#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
constexpr const char* USAGE = "usage: gc-vars --root DIR [--only-changes] [--set NAME=VALUE ...]\n";
constexpr const char* HELP =
    "Lists the settings of a device folder, or writes settings into a folder whose gc is stopped.\n"
    "\n"
    "  --root DIR          the device folder; alone: print number;name;class;type;value of every\n"
    "                      variable as gc loads them (defaults where the folder has none)\n"
    "  --set NAME=VALUE    write one setting as an operator types it (a choice by its text or\n"
    "                      number); repeatable, written in order, each with its parameter-log\n"
    "                      entry\n"
    "  --only-changes      leave out each --set whose value the folder holds already\n"
    "  --help              this text\n"
    "\n"
    "A text longer than 20 characters is stored cut to its first 20, with a warning on standard\n"
    "error; that value counts as taken.\n"
    "Exit status: 0 every value taken (or listed); 1 a value was refused: the reason and what the\n"
    "setting takes are named, the values before it stay, and a run that took no value leaves the\n"
    "folder as it was; 2 a wrong command line, or a folder that is missing or in use by a running\n"
    "gc (nothing changed).\n";
constexpr const char* SECRET_MASK = "********";

struct Assignment {
    const VarDescriptor* var = nullptr;
    std::string value;
};

struct Options {
    const char* root = nullptr;
    std::vector<std::string> sets;
    bool onlyChanges = false;
    bool help = false;
};

// Names what is wrong on standard error; the usage line follows.
bool Wrong(const char* what)
{
    std::fprintf(stderr, "gc-vars: %s\n", what);
    return false;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            return true;
        }
        if (option == "--only-changes") {
            options.onlyChanges = true;
            continue;
        }
        if (option != "--root" && option != "--set") {
            // A setting without its --set: only its name is shown, its value may be a secret.
            const std::string_view name = option.substr(0, option.find('='));
            std::fprintf(stderr, "gc-vars: unknown argument: %.*s%s\n",
                         static_cast<int>(name.size()), name.data(),
                         name.size() < option.size() ? "=...; a setting takes --set before it"
                                                     : "");
            return false;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "gc-vars: %s: no value after it\n", argv[i]);
            return false;
        }
        const char* value = argv[++i];
        if (option == "--root") {
            options.root = value;
            continue;
        }
        // The value is not echoed: it may be a secret.
        const char* equals = std::strchr(value, '=');
        if (equals == nullptr)
            return Wrong("--set: no NAME=VALUE: the \"=\" is missing");
        if (equals == value)
            return Wrong("--set: no NAME=VALUE: the name before \"=\" is missing");
        options.sets.emplace_back(value);
    }
    if (options.root == nullptr)
        return Wrong("--root DIR is missing");
    return true;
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

// Whether the folder holds a variable file of any class.
bool HoldsVariableFiles()
{
    std::error_code ec;
    for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c) {
        for (const char* extension : {"bin", "mac"}) {
            if (std::filesystem::exists(DevicePath::MapOrEmpty(VarFileDevicePath(*c, extension)),
                                        ec))
                return true;
        }
    }
    return false;
}

int PrintListing(const std::filesystem::path& root)
{
    ResetAllVarsToDefault();
    if (!HoldsVariableFiles()) {
        std::fprintf(stderr, "gc-vars: \"%s\" holds no settings yet; the defaults are shown\n",
                     root.c_str());
    } else {
        for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c) {
            bool migrated = false;
            if (!LoadVarClass(*c, migrated))
                std::fprintf(stderr, "gc-vars: %cVars not loaded; its defaults are shown\n", *c);
            else if (migrated)
                std::fprintf(stderr, "gc-vars: %cVars carried over from another layout\n", *c);
        }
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

// Language texts of the setters' and validators' refusals.
constexpr std::uint32_t TEXT_INVALID_DSFG_TEXT = 937;
constexpr std::uint32_t TEXT_INVALID_IP_ADDRESS = 939;
constexpr std::uint32_t TEXT_INVALID_MAC_ADDRESS = 941;
constexpr std::uint32_t TEXT_INVALID_VALUE = 942;
constexpr std::uint32_t TEXT_MIN_MAX_ERROR = 960;
constexpr std::uint32_t TEXT_ACCESS_DENIED_LOG_FULL = 1023;
constexpr std::uint32_t TEXT_OUTSIDE_CODE_PAGE = 3859;

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The numbers a number record takes: its limits, or its type's where it has none.
std::string NumberRange(const VarDescriptor& var)
{
    std::string low = var.HasMinimum() ? Trimmed(var.Format(&var.minimum)) : "";
    std::string high = var.HasMaximum() ? Trimmed(var.Format(&var.maximum)) : "";
    if (var.typeLetter == 'i') {
        low = low.empty() ? "0" : low;
        high = high.empty() ? "65535" : high;
    } else if (var.typeLetter == 'l') {
        low = low.empty() ? "-2147483648" : low;
        high = high.empty() ? "2147483647" : high;
    }
    std::string range = "a number";
    if (!low.empty() && !high.empty())
        range = "a number from " + low + " to " + high;
    else if (!low.empty())
        range = "a number from " + low + " on";
    else if (!high.empty())
        range = "a number up to " + high;
    const std::string unit = Trimmed(var.GetUnitText());
    return unit.empty() ? range : range + " (" + unit + ")";
}

std::string Choices(const VarDescriptor& var)
{
    std::vector<std::string> texts;
    var.GetChoiceTexts(texts);
    std::string out = "one of ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += std::to_string(i) + " " + Trimmed(texts[i]);
    }
    return out + " (its text or its number)";
}

// What a setting takes, for a refusal whose reason is the device's text `reason`; empty where
// the reason says it all (an address another entity holds) or where none was given.
std::string Allowed(const VarDescriptor& var, const std::string& reason)
{
    const auto is = [&reason](std::uint32_t text) { return reason == GetLangText(text); };
    if (is(TEXT_INVALID_VALUE) || is(TEXT_MIN_MAX_ERROR)) {
        switch (var.typeLetter) {
        case 'M':
            return Choices(var);
        case 'Z':
            return "a time as hh:mm:ss dd.mm.yyyy";
        case 'd':
        case 'f':
        case 'i':
        case 'l':
            return NumberRange(var);
        default:
            return {};
        }
    }
    if (is(TEXT_INVALID_IP_ADDRESS))
        return "an IPv4 address, four numbers 0 to 255 joined by dots (such as 127.0.0.1)";
    if (is(TEXT_INVALID_MAC_ADDRESS))
        return "a MAC address, six pairs of hexadecimal digits joined by \"-\" (such as "
               "00-0A-95-9D-68-16)";
    if (is(TEXT_INVALID_DSFG_TEXT)) {
        const bool password =
            &var == &Desc(Var::DSfG1Password) || &var == &Desc(Var::DSfG2Password);
        return "a text of exactly " +
               std::to_string(password ? DSFG_PASSWORD_LENGTH : DSFG_LOGIN_NAME_LENGTH) +
               " characters";
    }
    if (is(TEXT_ACCESS_DENIED_LOG_FULL))
        return "nothing while the parameter log is full; --set DeleteParaLog=1 empties it";
    if (is(TEXT_OUTSIDE_CODE_PAGE))
        return "characters of Windows-1252";
    return {};
}

// Whether a text value is longer than its setting holds, so that it is stored cut.
bool IsCut(const Assignment& a)
{
    return (a.var->typeLetter == 'S' || a.var->typeLetter == 'C') &&
           CutToUtf16Units(a.value, VAR_TEXT_UNITS) != a.value;
}

void WarnIfCut(const Assignment& a)
{
    if (IsCut(a))
        std::fprintf(stderr,
                     "gc-vars: warning: %s: longer than the %zu characters it holds; only the "
                     "first %zu are kept\n",
                     a.var->name, VAR_TEXT_UNITS, VAR_TEXT_UNITS);
}

enum class Outcome { Taken, Refused, TakenNotSaved };

// Writes one value, with the reason on standard error when it was refused or its file could not
// be written (the value then took effect all the same).
Outcome Apply(const Assignment& a)
{
    // Status code 1 says that a variable file could not be written; cleared first, it tells
    // whether this write's save failed (or another class's file stays unwritten).
    SetStatus(Status::ConfigFile, false, -1);
    std::string error;
    const bool taken = SetFromInput(*a.var, a.value, &error);
    if (!taken) {
        const std::string allowed = Allowed(*a.var, error);
        std::fprintf(stderr, "gc-vars: %s: %s%s%s\n", a.var->name,
                     error.empty() ? "refused" : error.c_str(),
                     allowed.empty() ? "" : "; allowed: ", allowed.c_str());
        return Outcome::Refused;
    }
    if (IsStatusActive(Status::ConfigFile)) {
        std::fprintf(stderr, "gc-vars: %s: a variable file could not be written\n", a.var->name);
        return Outcome::TakenNotSaved;
    }
    std::printf("%s=%s\n", a.var->name, ShownValue(*a.var).c_str());
    WarnIfCut(a);
    return Outcome::Taken;
}

// What bringing up the settings may make in a folder, as far as it exists: the registry, the
// lock file and its folder, and the card's folders of the variable files and logs with what they
// hold. Only these are looked at: other programs (the simulators of a development run) may write
// into the folder meanwhile, and the card's other folders can hold many files.
std::set<std::filesystem::path> MadeWhenBroughtUp(const std::filesystem::path& root)
{
    std::set<std::filesystem::path> paths;
    std::error_code ec;
    const auto add = [&paths, &ec](const std::filesystem::path& path) {
        if (std::filesystem::exists(path, ec))
            paths.insert(path);
    };
    add(root / "registry.json");
    add(root / "run");
    add(root / "run" / (std::string(DEVICE_MUTEX_NAME) + ".lock"));
    add(DevicePath::MapOrEmpty("\\SDCARD"));
    for (const char* folder : {"\\SDCARD\\config", "\\SDCARD\\gclogs"}) {
        const std::filesystem::path path = DevicePath::MapOrEmpty(folder);
        add(path);
        for (auto it = std::filesystem::directory_iterator(path, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            paths.insert(it->path());
    }
    return paths;
}

// Removes what MadeWhenBroughtUp finds now and did not find `before`, the contents of a folder
// before the folder; a folder that holds anything else stays. A damaged file kept as ".bak"
// stays too: it is the only copy of what was read.
void RemoveMadeSince(const std::filesystem::path& root,
                     const std::set<std::filesystem::path>& before)
{
    const std::set<std::filesystem::path> now = MadeWhenBroughtUp(root);
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        std::error_code ec;
        if (before.count(*it) == 0 && it->extension() != ".bak")
            std::filesystem::remove(*it, ec);
    }
}

// Copies of the blocks of the classes kept in files, in the order of VAR_FILE_CLASSES.
std::vector<std::vector<unsigned char>> FileBlocks()
{
    std::vector<std::vector<unsigned char>> blocks;
    CDataLock lock;
    for (const char* c = VAR_FILE_CLASSES; *c != '\0'; ++c) {
        const auto block = VarBlock(*c);
        blocks.emplace_back(block.begin(), block.end());
    }
    return blocks;
}

// Saves each class whose block changed since `loaded`: the change callbacks of a setting derive
// other values (the sum of the calibration gas from its set values) after the setting's own file
// was written, and those belong to the run that changed the setting, not to the next one.
void SaveDerivedValues(const std::vector<std::vector<unsigned char>>& loaded)
{
    const std::vector<std::vector<unsigned char>> now = FileBlocks();
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] != loaded[i] && !SaveVarClassReported(VAR_FILE_CLASSES[i]))
            std::fprintf(stderr, "gc-vars: %cVars could not be saved\n", VAR_FILE_CLASSES[i]);
    }
}

int WriteSettings(const std::filesystem::path& root, const std::vector<Assignment>& assignments,
                  bool onlyChanges)
{
    const std::set<std::filesystem::path> before = MadeWhenBroughtUp(root);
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
    const std::vector<std::vector<unsigned char>> loaded = FileBlocks();
    int result = 0;
    bool anyTaken = false;
    for (const Assignment& a : assignments) {
        if (onlyChanges && InputHoldsValue(*a.var, a.value)) {
            WarnIfCut(a);
            continue;
        }
        const Outcome outcome = Apply(a);
        anyTaken = anyTaken || outcome != Outcome::Refused;
        if (outcome != Outcome::Taken) {
            result = EXIT_REFUSED;
            break;
        }
    }
    std::fflush(stdout);
    SaveDerivedValues(loaded);
    InstallLinks(ServiceLinks{});
    CloseLogs();
    // Still under the lock, so that no controller starts on what is being removed.
    if (!anyTaken)
        RemoveMadeSince(root, before);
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
    if (options.help) {
        std::fputs(USAGE, stdout);
        std::fputs(HELP, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    const std::filesystem::path root = options.root;
    // Without the folder a listing would show the defaults as if they were a device's values.
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        if (std::filesystem::exists(root, ec))
            std::fprintf(stderr, "gc-vars: \"%s\" is a file, not a device folder\n", root.c_str());
        else
            std::fprintf(stderr, "gc-vars: no device folder \"%s\"\n", root.c_str());
        return EXIT_USAGE;
    }
    DevicePath::SetRoot(root);
    if (options.sets.empty())
        return PrintListing(root);
    std::vector<Assignment> assignments;
    if (!ResolveAssignments(options.sets, assignments))
        return EXIT_REFUSED;
    return WriteSettings(root, assignments, options.onlyChanges);
}
