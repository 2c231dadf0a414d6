#include "platform/system_settings.hpp"

namespace zilk::platform {

void open_documents_privacy_settings() {}

} // namespace zilk::platform
