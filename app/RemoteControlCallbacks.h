#pragma once

class CRCServer;

// The remote-display settings' callbacks and the server they reach (null while none exists).
// The application installs the server at start-up and takes it away at shut-down, after the
// service executor stopped. Any thread.
void InstallRemoteControlServer(CRCServer* server);
CRCServer* InstalledRemoteControlServer();

// RemoteControlInterface starts the server again (it reads the interface). RemoteControlPort keeps
// the validator of RegisterSettingValidators (registered before): refused, without a message,
// when it would not change or while RemoteControl is 0; a change moves the firewall rule from the
// old port to the new one and starts the server again on it. Both act on the service executor of
// the port settings (at once before it runs), so neither waits for the server under the writer's
// thread, and the server object is kept, so the tick thread's cursor update never meets a deleted
// one.
void RegisterRemoteControlCallbacks();
