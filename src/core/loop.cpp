/*
 * Runs a handler and turns whatever it throws into text for the log and the error sink.
 */
#include "core/loop.hpp"

#include <exception>
#include <string>

#include "core/log.hpp"

namespace velmork {

void Loop::runGuarded(const Task& task) noexcept {
  std::string what;
  try {
    task();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  log::error("uncaught error in a console handler: " + what);
  if (errorSink_) {
    // An exception escaping this noexcept function would terminate the program.
    try {
      errorSink_(what);
    } catch (...) {
      log::error("the error sink failed while reporting an error");
    }
  }
}

}  // namespace velmork
