#include "backend/StoredAuth.h"

namespace norvel {
bool StoredAuth::isValidAt(const QDateTime &) const { return false; }
Json StoredAuth::toJson() const { return Json::object(); }
StoredAuth StoredAuth::fromJson(const JsonReader &) { return {}; }
QByteArray StoredAuth::encode() const { return {}; }
std::optional<StoredAuth> StoredAuth::decode(const QByteArray &) { return std::nullopt; }
double StoredAuth::toReferenceSeconds(const QDateTime &) { return 0; }
QDateTime StoredAuth::fromReferenceSeconds(double) { return {}; }
} // namespace norvel
