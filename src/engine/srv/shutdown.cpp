#include "engine/srv/shutdown.hpp"

namespace engine {
namespace srv {

const fct::Ref<std::atomic<bool>> shutdown =
    fct::Ref<std::atomic<bool>>::make(false);

void handle_signal(int) { shutdown->store(true); }

}  // namespace srv
}  // namespace engine
