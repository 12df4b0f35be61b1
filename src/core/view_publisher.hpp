#pragma once
// What a publish round holds of the views: the whole stack after a page (re)connected, then only
// what changed since the last round (see view_protocol.hpp). It compares what it builds with
// what it sent; it decides nothing about when (PublishPacer).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/json.hpp"
#include "core/navigator.hpp"
#include "core/toast.hpp"

namespace velmork {

class ViewPublisher {
 public:
  // `global` builds the view's `global` member (unit, connection, locale, the tap gate).
  ViewPublisher(const Navigator& navigator, const Toast& toast, std::function<Json()> global);

  // Where views go: the payload of one `console:view` event.
  void setSink(std::function<void(Json view)> sink) { sink_ = std::move(sink); }

  // Something a screen shows changed: the next round compares the whole stack.
  void changed() { viewChanged_ = true; }
  // Only the live members of one screen's view moved.
  void liveChanged(std::uint64_t screenId) { liveScreens_.insert(screenId); }
  // A (re)connected page knows no screen: the next round sends the stack whole.
  void pageReady() { pageHasView_ = false; }

  // Gives the sink what round `round` holds of the views; false when nothing moved.
  [[nodiscard]] bool publish(std::uint64_t round);

 private:
  struct PublishedScreen {
    std::uint64_t id;
    std::optional<std::uint64_t> revision;
    Json view;
  };

  bool publishWhole(std::uint64_t round);
  bool publishChanges(std::uint64_t round);
  bool publishLive(std::uint64_t round);
  bool send(Json changes, std::uint64_t round);
  Json toastView() const;

  const Navigator& navigator_;
  const Toast& toast_;
  std::function<Json()> global_;
  std::function<void(Json)> sink_;
  // What the next publish must look at: the whole stack's views, or only some screens' live members.
  bool viewChanged_ = false;
  std::set<std::uint64_t> liveScreens_;
  std::uint64_t seq_ = 0;  // every view message gets the next number
  // What the page was last sent, to compare the next publish with.
  bool pageHasView_ = false;
  std::vector<PublishedScreen> published_;
  Json publishedToast_;
  Json publishedGlobal_;
};

}  // namespace velmork
