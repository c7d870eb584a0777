#ifndef ENGINE_SRV_HANDLERS_HPP_
#define ENGINE_SRV_HANDLERS_HPP_

// The command handlers that every connection shares.

#include <type_traits>

#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DatabaseManager.hpp"
#include "engine/handlers/HyperoptManager.hpp"
#include "engine/handlers/PipelineManager.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace srv {

/// The engine's command handlers, made once by main and shared by every
/// connection.
struct Handlers {
  fct::Ref<handlers::DatabaseManager> database_manager_;
  fct::Ref<handlers::DataFrameManager> data_frame_manager_;
  fct::Ref<handlers::HyperoptManager> hyperopt_manager_;
  fct::Ref<handlers::PipelineManager> pipeline_manager_;
  fct::Ref<handlers::ProjectManager> project_manager_;

  /// The handler of type H (the dispatch table names handlers by their
  /// member functions).
  template <class H>
  H& get() const {
    if constexpr (std::is_same_v<H, handlers::DatabaseManager>) {
      return *database_manager_;
    } else if constexpr (std::is_same_v<H, handlers::DataFrameManager>) {
      return *data_frame_manager_;
    } else if constexpr (std::is_same_v<H, handlers::HyperoptManager>) {
      return *hyperopt_manager_;
    } else if constexpr (std::is_same_v<H, handlers::PipelineManager>) {
      return *pipeline_manager_;
    } else {
      static_assert(std::is_same_v<H, handlers::ProjectManager>,
                    "not a command handler");
      return *project_manager_;
    }
  }
};

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_HANDLERS_HPP_
