#pragma once

class CControllerApp;

// Attaches every change and validation callback of the settings to its variable, in the order in
// which later registrations may complete earlier ones (the analyser address keeps its validator
// and gains its change callback). The commands that need the application reach it through app.
// Once at start-up, before other threads run.
void RegisterSettingCallbacks(CControllerApp& app);
