#pragma once
// gumbo 0.10.1 closes a form on "</form>" without first inserting the
// character data it has gathered, so that text lands after the form,
// joined to whatever text follows: "<form>a</form>b" gives a form and the
// text "ab" beside it, where the HTML standard (13.2.6.4.7, "</form>")
// keeps "a" inside the form. The source positions the parser records show
// where the end tag stood in that text, so the adapter puts the first part
// back at the end of the form.

#include <QString>

#include <optional>

struct GumboInternalNode;

namespace veltrano::content {

// The leading part of `text` (the form's next sibling) that stood before
// the form's end tag, or nothing when the form was closed otherwise.
std::optional<QString> formTailText(const ::GumboInternalNode *form, const ::GumboInternalNode *text);

} // namespace veltrano::content
