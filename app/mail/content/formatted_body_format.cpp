#include "mail/content/formatted_body_format.h"

namespace veltrano::content {
namespace {

bool versionIs(const json::Json &body, int version)
{
    const json::Json &v = body["v"];
    return v.is_number() && v.get<double>() == double(version);
}

} // namespace

FormattedBodyVersion formattedBodyVersion(const json::Json &body)
{
    if (json::hasExactKeys(body, {"v", "html", "runs"}) && versionIs(body, 3) && body["html"].is_string()
        && body["runs"].is_array())
        return FormattedBodyVersion::V3;
    if (json::hasExactKeys(body, {"v", "html"}) && versionIs(body, 2) && body["html"].is_string())
        return FormattedBodyVersion::V2;
    if (json::hasExactKeys(body, {"v", "runs"}) && versionIs(body, 1) && body["runs"].is_array())
        return FormattedBodyVersion::V1;
    return FormattedBodyVersion::Unknown;
}

} // namespace veltrano::content
