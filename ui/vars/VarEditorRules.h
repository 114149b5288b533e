#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// What the variable editor enables and shows, decided without widgets so that the rules can be
// checked as a table. The access layer decides again on every write; this only follows it.
struct VarEditorControls {
    bool fieldEnabled = false;  // value field or choice list
    bool fieldReadOnly = false; // value field of a non-setting class
    bool acceptShown = false;
    bool acceptEnabled = false;
    bool defaultShown = false;
    bool defaultEnabled = false;
    int defaultCaption = 869; // language text: 869 "show default", 868 "no default"
    enum Picture { NONE, OPEN, CLOSED, CODE_OK, CODE_NO };
    Picture lockPicture = NONE;
    Picture codePicture = NONE;
};

// The facts about the variable that the rules read.
struct VarEditorSubject {
    char classLetter = 'A';
    bool hasDefault = false;
    bool isCodeword = false;         // the variable "Codewort"
    bool isCodewordSetValue = false; // the variable "CodewortSetValue"
};

// Writable by the locks: class E or B with the calibration lock open, or class B with the code
// word released. Status values other than 1 count as closed.
bool EditableByLocks(char classLetter, std::uint16_t frontkey, std::uint16_t codeword);
// The controls right after a variable was shown.
VarEditorControls EditorAfterFill(const VarEditorSubject& v, std::uint16_t frontkey,
                                  std::uint16_t codeword);
// The once-a-second follow-up to the locks.
void EditorUpdateAccess(VarEditorControls& c, const VarEditorSubject& v, std::uint16_t frontkey,
                        std::uint16_t codeword);
// The operator touched the value field or choice list.
void EditorFieldFocused(VarEditorControls& c);
// Protection text number by class: B 858, E 920, Z 924, others 1003.
std::uint32_t ProtectionText(char classLetter);

// A help file read from the device.
struct HelpText {
    enum Kind { MISSING, NOT_UNICODE, TEXT };
    Kind kind = MISSING;
    std::u16string text; // TEXT: the file after the mark, CR LF turned into LF
};

// Help files are outside input: at most this much is read.
constexpr std::uint64_t HELP_MAX_BYTES = 64 * 1024;

// Reads a help file: UTF-16LE after the mark 0xFEFF. Without the mark NOT_UNICODE; a missing or
// unreadable file MISSING. At most HELP_MAX_BYTES are read; an odd last byte is dropped.
HelpText ReadHelpFile(const std::filesystem::path& path);
// The device path of a variable's help: "\SDCard\help\NN\<name>".
std::string HelpDevicePath(unsigned language, const std::string& name);
