#pragma once

// The change callbacks that reach the screen: Language and LanguageToggle switch the language of
// every text, UserLevel refills the detail page. They run in the writer's thread and only post
// the work to the GUI thread (dropped while the top-level dialog has no window).
void RegisterUiCallbacks();
