#pragma once
// The view protocol between the console and the page: the one place on the C++ side where it is
// written down. Its typed twin on the page is ui/src/bridge/protocol.ts; a change here is a
// change there. Every message is a host-bridge event. The page's events are the console's alone
// (the host does not pass them on to pages), and the messages of one publish reach the page as
// one bridge batch, in the order below (view first, then charts).
//
//   page → console
//     console:ready    {}                                 the page is up: publish the whole view now
//     console:action   {screen, name, args}               a member's touch, for one screen of the stack
//     console:error    {message, source?, line?, stack?}  a page error, handed to error reporting
//     page:visibility  {visible}                          browser backend only: drives onShow / onHide
//     console:clipboard-done {id, ok}                    the text of a clipboard request is (not) there
//     console:charts   {screen}                           a chart host of this screen (by id) has just
//                                                         come up: send the screen's charts whole
//     console:applied  {round}                            every message of publish `round` (and
//                                                         before) is applied: the next may come
//
//   console → page
//     console:view     {seq, stack, toast, global}         the whole view, after console:ready
//        seq     grows with every view message; the page ignores older ones
//        stack   [{id, route, params, view}], bottom first, the shown screen last; `params` are
//                the route parameters as text, `view` is the controller's view()
//        toast   {id, text[, icon "success"]} while a toast shows, else null
//        global  {powerUnit, online, locale, tapReady, tapWindows, tapsRefused}: `tapReady` is false
//                while the tap guard drops guarded buttons, `tapWindows` counts the times it has
//                closed, `tapsRefused` the actions it has dropped (the page marks the touched control)
//        round   the publish this message belongs to (every console:view and console:chart
//                carries it); the page confirms it with console:applied
//     console:view     {seq, base, changes}                what moved since message `base`
//        changes [[path, value] | [path]] in order: set the value at `path`, or remove the
//                object member there; a path lists member names and array positions from the
//                whole view's root (without seq). Arrays that changed length and objects whose
//                `id` changed come whole. Nothing is sent when nothing moved. A page whose seq
//                is not `base` or that finds no place for a change sends console:ready again.
//     console:clipboard {id, text}                        put this text on the clipboard, then answer
//     console:keep-awake {on}                             keep the display awake (or let it sleep)
//     console:chart    {screen, chart, ops}               incremental chart operations
//        screen  the id of a screen of the stack (never one the page has not been shown)
//        chart   the chart's name within that screen
//        ops     applied in order:
//          {op:"reset"}                              back to the page's base option, no data
//          {op:"option", option}                     merged into the chart's option (axes, legend...)
//          {op:"append", series, points:[[x,y]...]}  points added to the end of a series
//          {op:"bars", series, values:[...]}         values added to the end of a series
//          {op:"replace", series, data:[...]}        the whole data of one series
//          {op:"probe", sentAt, moving}               measuring only (VELMORK_FRAME_PROBE=1): a
//                                                     stamped machine frame was handled
//        A screen the page meets afresh (new, or after `console:ready`) gets each chart whole,
//        starting with "reset"; after that, only what grows.
//
// The console publishes after a loop turn that changed anything: the view's changes first, then
// the chart operations queued since the last publish, all under one round number. The next round
// waits until the page has confirmed this one (or 500 ms have gone by) and is at least 8 ms
// later (16 ms, a display frame, while the machine sends 1000 messages a second or more), so a
// page that keeps up sees a frame within milliseconds and a slow one gets fewer, fuller messages
// instead of a queue. Nothing the page sends reaches a controller unchecked: a message that is not an
// object, names a screen not in the stack, an action the screen does not offer, or arguments of
// the wrong type is logged and dropped.
#include <string_view>

namespace velmork::view_events {

inline constexpr std::string_view ready = "console:ready";
inline constexpr std::string_view action = "console:action";
inline constexpr std::string_view error = "console:error";
inline constexpr std::string_view view = "console:view";
inline constexpr std::string_view chart = "console:chart";
inline constexpr std::string_view charts = "console:charts";
inline constexpr std::string_view applied = "console:applied";
inline constexpr std::string_view visibility = "page:visibility";

}  // namespace velmork::view_events
