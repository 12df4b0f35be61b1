#pragma once
// The login screen: a one-time scan code shown as a QR code, polled every 1000 ms until the
// member's phone app has confirmed it, or entry as a visitor.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_api.hpp"
#include "core/async_scope.hpp"
#include "core/console_services.hpp"
#include "core/retry_backoff.hpp"
#include "core/screen.hpp"
#include "core/timer.hpp"
#include "pages/login/qr_code.hpp"

namespace velmork {

class LoginController final : public ScreenController {
 public:
  static constexpr std::int64_t pollPeriodMs = 1000;
  static constexpr std::int64_t tapWindowMs = 1000;
  static constexpr std::int64_t doubleOpenGuardMs = 2000;

  // Loading the screen asks for a scan code at once.
  LoginController(ConsoleServices& services, UserApi& user);
  ~LoginController() override;

  Json view() const override;

  // actions
  void queryScanCodeInfo();
  void pollingLoginInfo();
  void refresh();
  void submit();
  // Taps on the code frame and the visitor button pass the console's tap guard.
  void tapCode();
  void tapVisitor();

  // state, for tests
  const Json& val() const { return val_; }
  const Json& scanCodeInfo() const { return scanCodeInfo_; }
  bool reloadFlag() const { return reloadFlag_; }
  bool polling() const { return interval_.isRunning(); }
  // A code request that failed or was refused is made again by itself after this wait.
  bool retrying() const { return retry_.isRunning(); }
  // The text the QR code shows: the compact JSON of `val`.
  std::string qrContent() const { return toText(val_); }

 private:
  void startPolling();
  void stopPolling();
  void onPollAnswer(const CloudResult& result);
  void loginSuccess(const Json& data);
  void openHomePage();
  void refreshSymbol();
  void scheduleRetry();
  void cancelRetry();

  ConsoleServices& services_;
  UserApi& user_;
  Json val_ = Json{{"status", "INIT"}};
  Json scanCodeInfo_ = Json("");
  RepeatingTimer interval_{services_.loop};
  // Until a code comes the screen asks again by itself: a station started without its cloud
  // service shows a code once the service is back, without a tap.
  OneShotTimer retry_{services_.loop};
  RetryBackoff backoff_;
  bool reloadFlag_ = false;
  std::optional<std::int64_t> homeOpenedAt_;
  std::string symbolContent_;
  std::optional<QrSymbol> symbol_;
  // Last: ends the poll timer and silences cloud answers before anything else goes.
  AsyncScope scope_;
};

}  // namespace velmork
