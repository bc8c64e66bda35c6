// Fixed facts about the launcher: names, version, main window, page policy.
#pragma once

#include <string>

namespace quillomere {

inline constexpr const char* kProductName = "Quillomere Launcher";
inline constexpr const char* kAppVersion = QM_VERSION;
inline constexpr const char* kAppId = "de.pimvaro.quillomere";

// The main window.
inline constexpr const char* kMainLabel = "main";
inline constexpr int kMainWidth = 1100;
inline constexpr int kMainHeight = 700;
inline constexpr int kMainMinWidth = 860;
inline constexpr int kMainMinHeight = 560;

// The content security policy of every page of ours, one line, sent as a
// response header with each front-end file. Remote images come only from
// Mojang's launcher-content host and the catalogue image hosts (the same
// table as the backend's image allow-list); local pictures come through the
// "quillomere" scheme and its loopback host form. Commands travel over a
// script message handler, which needs no connect-src entry; "ipc:" and its
// loopback origin are the only sources listed, so the page reaches nothing
// over the network itself.
std::string content_security_policy();

}  // namespace quillomere
