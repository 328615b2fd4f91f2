#include "utils/assets.h"

Result<std::string> ReadFS(const std::string& filePath) {
  return {"", Error{"open " + filePath + ": file does not exist"}};
}
