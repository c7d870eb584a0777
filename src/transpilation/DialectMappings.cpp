#include <memory>
#include <stdexcept>

#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace transpilation {

std::shared_ptr<const MappingGenerator> SQLite3Generator::mapping() const {
  throw std::runtime_error("Mapping SQL is not available in this build.");
}

std::shared_ptr<const TrimmingGenerator> SQLite3Generator::trimming() const {
  throw std::runtime_error("Trimming SQL is not available in this build.");
}

std::shared_ptr<const MappingGenerator> HumanReadableSQLGenerator::mapping()
    const {
  throw std::runtime_error("Mapping SQL is not available in this build.");
}

std::shared_ptr<const TrimmingGenerator> HumanReadableSQLGenerator::trimming()
    const {
  throw std::runtime_error("Trimming SQL is not available in this build.");
}

}  // namespace transpilation
