#include "support/Logging.h"

// Placeholder until the day-file writer lands.
void Logging::Log(const QString&) {}
void Logging::Log(const std::exception&, const QString&, const QString&) {}
void Logging::Flush() {}
void Logging::Cleanup() {}
void Logging::SetDestination(const QString&) {}
QString Logging::Destination() { return {}; }
