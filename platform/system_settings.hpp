#pragma once
// Pages of the system's own settings that the agent opens for the user.

namespace zilk::platform {

// Opens the privacy settings page where the user lets programs read the Documents folder, by
// its fixed settings address through the shell, and does not wait. Failures are ignored; the
// stand-in has no such page and does nothing.
void open_documents_privacy_settings();

} // namespace zilk::platform
