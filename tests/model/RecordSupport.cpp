// Field-by-field comparison of records through their declared properties.
#include "RecordSupport.h"

namespace tov::testing {

namespace {

// Compares two records property by property and returns the path of the first mismatch, or an
// empty text. firstDifference hands each pair of values to valueDifference, which calls back for
// nested records and itself for list elements, adding to the path on the way, as in
// "UserLoginResponseObj.Roles[1] > UserLoginResponseRoles.RoleID".
std::string valueDifference(const fd::Value& a, const fd::Value& b, const std::string& where)
{
    if (a.isObject() && b.isObject()) {
        std::string inner = firstDifference(*a.object(), *b.object());
        return inner.empty() ? "" : where + " > " + inner;
    }
    if (a.isArray() && b.isArray()) {
        if (a.size() != b.size())
            return where + " (list sizes)";
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::string inner = valueDifference(a[i], b[i], where + "[" + std::to_string(i) + "]");
            if (!inner.empty())
                return inner;
        }
        return "";
    }
    if (a.kind() != b.kind() || !a.isEqual(b))
        return where + " (" + a.description() + " vs " + b.description() + ")";
    return "";
}

} // namespace

std::string firstDifference(const fd::Object& a, const fd::Object& b)
{
    const fd::Class* cls = a.objectClass();
    // Properties are read from both sides through one class, so differing classes, or none, end
    // the comparison here.
    if (!cls || cls != b.objectClass())
        return a.className() + " vs " + b.className();
    for (const fd::Property* p : cls->properties()) {
        std::string d = valueDifference(p->get(a), p->get(b), cls->name() + "." + p->name());
        if (!d.empty())
            return d;
    }
    return "";
}

} // namespace tov::testing
