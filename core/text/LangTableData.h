#pragma once

// The generated data behind LangText.h, made with the variable tables
// (core/vars/VarTables.cpp in the build folder). Only LangText.cpp and those tables include this.

// German, English, third column (null where the row has none).
extern const char* const g_langTexts[][3];
// The value of `Language` (unsigned 16-bit) in its class block: the very bytes that the variables'
// setters, file loads and raw writes change. The text layer reads it here instead of through the
// variables, which themselves use the texts. Constant from the start of the program.
extern unsigned char* const g_languageValue;
