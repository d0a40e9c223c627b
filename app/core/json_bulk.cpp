#include "core/json_bulk.h"

#include "core/errors.h"

#include <simdjson.h>

#include <string>

namespace veltrano::json {
namespace {

[[noreturn]] void invalidJson() { throw FormatError(QStringLiteral("Invalid JSON text.")); }

// Copies a validated simdjson document into the DOM the decoders read. The
// walk recurses once per level, and the depth is checked before each step
// down, so the stack stays bounded by `maxDepth`.
class Builder {
public:
    explicit Builder(int maxDepth) : _maxDepth(maxDepth) {}

    Json build(simdjson::dom::element element, int depth)
    {
        using Type = simdjson::dom::element_type;
        switch (element.type()) {
        case Type::ARRAY: {
            enter(depth);
            Json array = Json::array();
            // Copied out of the result before it goes: the view is the
            // element's, the result a temporary.
            const simdjson::dom::array items = element.get_array().value_unsafe();
            array.get_ref<Json::array_t &>().reserve(items.size());
            for (simdjson::dom::element item : items)
                array.get_ref<Json::array_t &>().push_back(build(item, depth + 1));
            return array;
        }
        case Type::OBJECT: {
            enter(depth);
            Json built = Json::object();
            auto &members = built.get_ref<Json::object_t &>();
            const simdjson::dom::object object = element.get_object().value_unsafe();
            for (simdjson::dom::key_value_pair member : object) {
                // ordered_map::emplace keeps the first value of a repeated
                // name and reports it; parse() refuses such an object too.
                if (!members.emplace(std::string(member.key), build(member.value, depth + 1)).second)
                    invalidJson();
            }
            return built;
        }
        case Type::STRING: {
            const std::string_view text = element.get_string().value_unsafe();
            return Json(std::string(text));
        }
        case Type::INT64: {
            // parse() gives every integer that is not negative as unsigned.
            const std::int64_t value = element.get_int64().value_unsafe();
            return value < 0 ? Json(value) : Json(Json::number_unsigned_t(value));
        }
        case Type::UINT64:
            return Json(Json::number_unsigned_t(element.get_uint64().value_unsafe()));
        case Type::DOUBLE:
            return Json(element.get_double().value_unsafe());
        case Type::BOOL:
            return Json(element.get_bool().value_unsafe());
        case Type::NULL_VALUE:
            return Json(nullptr);
        }
        invalidJson();
    }

private:
    void enter(int depth) const
    {
        if (depth >= _maxDepth)
            invalidJson();
    }

    int _maxDepth;
};

} // namespace

Json parseBulk(QByteArrayView utf8, int maxDepth)
{
    // A parser per call: its buffers grow with the text, and a kept one
    // would hold the largest text's worth of memory for the process's life.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(utf8.data(), size_t(utf8.size())).get(root) != simdjson::SUCCESS)
        invalidJson();
    return Builder(maxDepth).build(root, 0);
}

} // namespace veltrano::json
