#pragma once
// A broken internal contract (a caller passed what no user action can produce).
// Carries the fixed text, the operation and the source file it comes from.

#include <stdexcept>
#include <string>

namespace mv {

class ProgrammingError : public std::logic_error {
 public:
  ProgrammingError(std::string text, std::string operation, std::string file)
      : std::logic_error(text + " (" + operation + ", " + file + ")"),
        text_(std::move(text)), operation_(std::move(operation)), file_(std::move(file)) {}
  const std::string& text() const { return text_; }
  const std::string& operation() const { return operation_; }
  const std::string& file() const { return file_; }

 private:
  std::string text_, operation_, file_;
};

}  // namespace mv
