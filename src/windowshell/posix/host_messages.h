// What the program and the window's own process say to each other over
// their channel (host_channel.h): each message is an object whose "op" is
// one of these.
#pragma once

namespace windowshell::posix::op {

// The program to the window's process.
inline constexpr const char* kStart = "start";    // window options, connectTo: first, once
inline constexpr const char* kShow = "show";
inline constexpr const char* kHide = "hide";
inline constexpr const char* kClose = "close";    // as the window's close button
inline constexpr const char* kQuit = "quit";      // end the window and the process
inline constexpr const char* kEmit = "emit";      // name, payload
inline constexpr const char* kAnswer = "answer";  // id, and value or error
inline constexpr const char* kPick = "pick";      // id, title: the file dialog

// The window's process to the program.
inline constexpr const char* kPainted = "painted";  // the page has loaded
inline constexpr const char* kCall = "call";        // id, name, args
inline constexpr const char* kClosing = "closing";  // the user closes the window
inline constexpr const char* kPicked = "picked";    // id, and path or error

// How the program starts its window's process: its own executable with
// this one argument, the channel on descriptor 3.
inline constexpr const char* kHostSwitch = "--window-host";

}  // namespace windowshell::posix::op
