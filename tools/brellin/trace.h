// Every call of the library goes through VX(...), so that --verbose can show
// each one with its arguments and its result, for bug reports:
//   brellin: VXOpenFile(4113, state, NOTE.0) = 0
// Arguments are shown after the call, so an entry the call fills (a listing)
// shows what it received. Without --verbose VX(f, ...) is just f(...).
#ifndef BRELLIN_TOOL_TRACE_H
#define BRELLIN_TOOL_TRACE_H

#include "tool.h"

#include <string>
#include <type_traits>

namespace brellin_tool {

template <typename T>
typename std::enable_if<std::is_integral<T>::value, std::string>::type TraceArgument(T value) {
    return std::to_string(static_cast<long long>(value));
}
inline std::string TraceArgument(const VXFileEntry *entry) {
    if (!entry) return "null";
    return entry->name[0] ? FormatName(entry->name, entry->extension & 0x7F) : "-";  // "-": no entry (end of a listing)
}
inline std::string TraceArgument(const VXDirectoryPath *path) {
    if (!path) return "null";
    std::string text = path->reference == '.' ? "." : "\\";
    for (int i = 0; i < path->count && i < BRELLIN_PATH_NAMES; ++i)
        text += (i ? "\\" : "") + FormatName(path->names[i], kExtDirectory);
    return text;
}
inline std::string TraceArgument(const void *pointer) { return pointer ? "*" : "null"; }
inline std::string TraceArgument(std::nullptr_t) { return "null"; }

inline std::string TraceArguments() { return ""; }
template <typename First, typename... Rest>
std::string TraceArguments(const First &first, const Rest &...rest) {
    std::string tail = TraceArguments(rest...);
    return TraceArgument(first) + (tail.empty() ? "" : ", " + tail);
}

template <typename Call, typename... Args>
auto Traced(const char *name, Call call, const Args &...args) -> decltype(call()) {
    auto result = call();
    if (Verbose()) Trace(std::string(name) + "(" + TraceArguments(args...) + ") = " + std::to_string(result));
    return result;
}

}  // namespace brellin_tool

#define VX(function, ...) ::brellin_tool::Traced(#function, [&]() { return function(__VA_ARGS__); }, __VA_ARGS__)

#endif
