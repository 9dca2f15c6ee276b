// Organizations, their members and their records.
#include "devserver/Organizations.h"

#include "devserver/ServerTime.h"

namespace tov::devserver {

// Reads organizations and their members, shapes them for replies and creates groups. Schools,
// classes and groups share one table and differ by type, which decides where organizationMemberIds
// looks for members. This column list and organizationFrom form a pair: a column added or moved
// here has to be matched there by index. The list expects the table alias o, and it computes the
// child count on each read, leaving out deleted children.
const Sql kOrganizationColumns =
    "o.id, o.parent_id, o.school_id, o.type, o.child_type, o.depth, o.show_order,"
    " (SELECT COUNT(*) FROM organizations c WHERE c.parent_id = o.id AND c.is_delete = 0), o.owner_user_id,"
    " o.code, o.name, o.description, o.is_show, o.is_delete, o.created_on, o.modified_on";

// The columns are read relative to c, so a query may select others in front: with c = 2 the id is
// column 2 and modified_on is column 17.
OrganizationRow organizationFrom(const Query& r, int c)
{
    OrganizationRow o;
    o.id = r.integer(c);
    o.parentId = r.integer(c + 1);
    o.schoolId = r.integer(c + 2);
    o.type = r.integer(c + 3);
    o.childType = r.integer(c + 4);
    o.depth = r.integer(c + 5);
    o.showOrder = r.integer(c + 6);
    o.childCount = r.integer(c + 7);
    o.ownerUserId = r.integer(c + 8);
    o.code = r.text(c + 9);
    o.name = r.text(c + 10);
    o.description = r.text(c + 11);
    o.isShow = r.integer(c + 12) != 0;
    o.isDelete = r.integer(c + 13) != 0;
    o.createdOn = r.text(c + 14);
    o.modifiedOn = r.text(c + 15);
    return o;
}

fd::Value organizationRecord(const OrganizationRow& o, OrganizationShape shape)
{
    fd::DictionaryBuilder record;
    record.set("O_Description", o.description);
    record.set("O_ParentID", o.parentId);
    record.set("O_ChildType", o.childType);
    if (shape == OrganizationShape::Whole)
        record.set("O_SchoolID", o.schoolId);
    record.set("O_Code", o.code);
    // O_RootID repeats the school id in both shapes, so a record without O_SchoolID still tells
    // the school.
    record.set("O_RootID", o.schoolId);
    record.set("DateModified", o.modifiedOn);
    record.set("O_IsDelete", o.isDelete);
    record.set("CreateOn", o.createdOn);
    record.set("O_ShowOrder", o.showOrder);
    record.set("O_Depth", o.depth);
    record.set("OrganizationID", o.id);
    record.set("O_ChildCount", o.childCount);
    record.set("O_Type", o.type);
    record.set("O_Name", o.name);
    record.set("O_IsShow", o.isShow);
    return record.build();
}

fd::ErrorOr<std::optional<OrganizationRow>> findOrganization(Database& db, std::int64_t id)
{
    // Deleted rows are filtered out in the query, so callers cannot tell a deleted organization
    // from an unknown one.
    std::optional<Query> row = TOV_TRY(db.row(
        "SELECT " + kOrganizationColumns + " FROM organizations o WHERE o.id = ? AND o.is_delete = 0", id));
    if (!row)
        return std::optional<OrganizationRow>();
    return std::optional<OrganizationRow>(organizationFrom(*row, 0));
}

fd::ErrorOr<std::vector<std::int64_t>> organizationMemberIds(Database& db, const OrganizationRow& organization)
{
    // The school query is the starting value and stays for schools. All three variants take one
    // placeholder and sort by user id, which keeps the slices of organizationUserList in a steady
    // order.
    Sql sql = "SELECT id FROM users WHERE eid = ? AND is_delete = 0 ORDER BY id";
    switch (organization.type) {
    case kOrganizationSchool:
        break;
    case kOrganizationGroup:
        sql = "SELECT m.user_id FROM group_members m JOIN users u ON u.id = m.user_id"
              " WHERE m.group_id = ? AND u.is_delete = 0 ORDER BY m.user_id";
        break;
    // Classes land here, and so does any other type number the table may hold.
    default:
        sql = "SELECT m.user_id FROM user_organizations m JOIN users u ON u.id = m.user_id"
              " WHERE m.organization_id = ? AND u.is_delete = 0 ORDER BY m.user_id";
        break;
    }
    // A school's users are matched by school id, the members of a class or group by the
    // organization's own id, so this choice must agree with the switch above.
    Query s = TOV_TRY(db.query(sql, organization.type == kOrganizationSchool ? organization.schoolId
                                                                                           : organization.id));
    std::vector<std::int64_t> ids;
    TOV_TRY(s.forEachRow([&](const Query& r) { ids.push_back(r.integer(0)); }));
    return ids;
}

fd::ErrorOr<bool> schoolCanPublish(Database& db, std::int64_t schoolId)
{
    std::int64_t allowed = TOV_TRY(
        db.integer("SELECT can_publish FROM school_configs WHERE school_id = ?", schoolId));
    return allowed != 0;
}

fd::ErrorOr<std::int64_t> createGroup(Database& db, std::int64_t ownerId, std::int64_t schoolId, std::string_view name,
                                      std::span<const std::int64_t> memberIds, fd::Date when)
{
    std::string on = serverTimeText(when);
    // The name is bound twice because it also serves as the description. The code stays empty and
    // show_order 0 for now, as both depend on the id that this insert assigns.
    TOV_TRY(db.run(
        "INSERT INTO organizations (parent_id, school_id, type, child_type, depth, code, name, description, show_order,"
        " is_show, is_delete, owner_user_id, created_on, modified_on) VALUES (0,?,?,0,0,'',?,?,0,1,0,?,?,?)",
        schoolId, int{kOrganizationGroup}, name, name, ownerId, on, on));
    // Has to be read before the member inserts below, which may change the last row id.
    std::int64_t groupId = db.lastInsertRowId();
    // Group 57 gets the code "G57" and show_order 57, so newer groups sort after older ones.
    if (fd::ErrorOr<void> coded = db.run("UPDATE organizations SET code = 'G' || id, show_order = id WHERE id = ?",
                                         groupId);
        !coded)
        return coded.error();
    // The owner is not added here and must be among memberIds. OR IGNORE lets the list hold
    // duplicates.
    for (std::int64_t member : memberIds) {
        if (fd::ErrorOr<void> added =
                db.run("INSERT OR IGNORE INTO group_members (group_id, user_id) VALUES (?,?)", groupId, member);
            !added)
            return added.error();
    }
    return groupId;
}

} // namespace tov::devserver
