/*
 * Decides which controls of the variable editor are shown and enabled, and reads the help texts.
 * The decision rests on the variable's class letter, on frontkey and on codeword. EditorAfterFill
 * sets the full starting state and uses EditorUpdateAccess for the part that depends on the locks;
 * that function can also be applied alone to existing controls. The control functions keep no
 * state of their own and work only on the structure passed in or returned.
 */
#include "ui/vars/VarEditorRules.h"

#include "platform/files/File.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool IsLockedClass(char c)
{
    return c == 'E' || c == 'Z' || c == 'B';
}

bool IsSetting(char c)
{
    return c == 'N' || IsLockedClass(c);
}

} // namespace

bool EditableByLocks(char classLetter, std::uint16_t frontkey, std::uint16_t codeword)
{
    // frontkey 1 opens E and B; codeword 1 opens B alone. Z passes neither test and is never
    // editable.
    return ((classLetter == 'E' || classLetter == 'B') && frontkey == 1) ||
           (classLetter == 'B' && codeword == 1);
}

VarEditorControls EditorAfterFill(const VarEditorSubject& v, std::uint16_t frontkey,
                                  std::uint16_t codeword)
{
    VarEditorControls c;
    const bool setting = IsSetting(v.classLetter);
    c.fieldEnabled = setting;
    c.fieldReadOnly = !setting;
    // A read-only field can still be touched (it scrolls); the list of a non-setting is off.
    if (!setting)
        c.fieldEnabled = true;
    c.acceptShown = setting;
    c.acceptEnabled = false;
    // Has to run before the branches below: it sets the pictures and a first enabled state, which
    // the branches then override.
    EditorUpdateAccess(c, v, frontkey, codeword);
    if (v.isCodeword || v.isCodewordSetValue) {
        c.defaultShown = false;
        c.acceptEnabled = false;
    } else if (!v.hasDefault) {
        c.defaultCaption = 868;
        c.defaultShown = true;
        c.defaultEnabled = false;
    } else if (!setting) {
        c.defaultShown = false;
        c.acceptEnabled = false;
    } else if (IsLockedClass(v.classLetter)) {
        const bool editable = EditableByLocks(v.classLetter, frontkey, codeword);
        // Accept stays off even when the locks are open; EditorFieldFocused switches it on.
        c.acceptEnabled = false;
        c.defaultShown = true;
        c.defaultEnabled = editable;
        c.fieldEnabled = editable;
    } else {
        c.defaultShown = true;
        c.defaultEnabled = true;
        c.fieldEnabled = true;
        c.acceptEnabled = true;
    }
    return c;
}

void EditorUpdateAccess(VarEditorControls& c, const VarEditorSubject& v, std::uint16_t frontkey,
                        std::uint16_t codeword)
{
    if (IsLockedClass(v.classLetter)) {
        c.lockPicture = frontkey == 1 ? VarEditorControls::OPEN : VarEditorControls::CLOSED;
        if (EditableByLocks(v.classLetter, frontkey, codeword)) {
            c.fieldEnabled = true;
            c.defaultEnabled = true;
        } else {
            c.fieldEnabled = false;
            c.defaultEnabled = false;
            // With open locks accept is left as it was, but closing them always takes it away.
            c.acceptEnabled = false;
        }
    } else {
        c.lockPicture = VarEditorControls::NONE;
    }
    if (v.classLetter == 'B' || v.isCodeword)
        c.codePicture = codeword == 1 ? VarEditorControls::CODE_OK : VarEditorControls::CODE_NO;
    else
        c.codePicture = VarEditorControls::NONE;
}

void EditorFieldFocused(VarEditorControls& c)
{
    // Looks at neither class nor locks; a later EditorUpdateAccess takes both back for a locked
    // class that is not editable.
    c.acceptEnabled = true;
    c.defaultEnabled = true;
}

std::uint32_t ProtectionText(char classLetter)
{
    switch (classLetter) {
    case 'B':
        return 858;
    case 'E':
        return 920;
    case 'Z':
        return 924;
    default:
        return 1003;
    }
}

HelpText ReadHelpFile(const std::filesystem::path& path)
{
    HelpText help;
    File file;
    std::uint64_t size = 0;
    // A failed open, size query or read returns help with its initial kind and no text.
    if (!file.Open(path, File::Mode::Read) || !file.Size(size))
        return help;
    const std::uint64_t take = std::min(size, HELP_MAX_BYTES);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(take));
    if (take > 0 && !file.ReadAt(0, data))
        return help;
    // The file must begin with FF FE, the mark of UTF-16 with the low byte first. An empty file
    // has no mark and counts as NOT_UNICODE.
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xFE) {
        help.kind = HelpText::NOT_UNICODE;
        return help;
    }
    help.kind = HelpText::TEXT;
    const std::size_t units = (data.size() - 2) / 2; // an odd last byte is dropped
    help.text.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        // Joined byte by byte, so the result does not depend on the machine's byte order. FF FE 41
        // 00 0D 00 0A 00 has 3 units and gives A and one line break.
        const char16_t u =
            static_cast<char16_t>(data[2 + 2 * i] | static_cast<unsigned>(data[3 + 2 * i]) << 8);
        // CR LF is one line break; a lone CR is taken as one too.
        if (u == u'\r') {
            help.text.push_back(u'\n');
            // Offsets 4 and 5 are the two bytes of the next unit; the bound keeps a CR at the very
            // end from reading past the data.
            if (i + 1 < units && data[4 + 2 * i] == '\n' && data[5 + 2 * i] == 0)
                ++i;
            continue;
        }
        help.text.push_back(u);
    }
    return help;
}

std::string HelpDevicePath(unsigned language, const std::string& name)
{
    char folder[8];
    // The remainder keeps the folder at two digits: 7 gives 07, and so does 107.
    std::snprintf(folder, sizeof folder, "%02u", language % 100);
    return std::string("\\SDCard\\help\\") + folder + "\\" + name;
}
