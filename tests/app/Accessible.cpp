#include "Accessible.h"

namespace norvel::test {

AtspiAccessible *find(AtspiAccessible *node, const std::function<bool(AtspiAccessible *)> &accept, int depth)
{
    if (!node || depth > 30)
        return nullptr;
    if (accept(node))
        return static_cast<AtspiAccessible *>(g_object_ref(node));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiAccessible *found = find(child, accept, depth + 1);
        if (child)
            g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

AtspiAccessible *findInProgram(qint64 pid, const std::function<bool(AtspiAccessible *)> &accept)
{
    AtspiAccessible *desktop = atspi_get_desktop(0);
    AtspiAccessible *result = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !result; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == guint(pid))
            result = find(app, accept);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return result;
}

bool hasRole(AtspiAccessible *node, AtspiRole role) { return atspi_accessible_get_role(node, nullptr) == role; }

bool shows(AtspiAccessible *node, const QString &wanted)
{
    gchar *name = atspi_accessible_get_name(node, nullptr);
    bool match = name && QString::fromUtf8(name) == wanted;
    g_free(name);
    if (!match) {
        if (AtspiText *iface = atspi_accessible_get_text_iface(node)) {
            gchar *content = atspi_text_get_text(iface, 0, -1, nullptr);
            match = content && QString::fromUtf8(content) == wanted;
            g_free(content);
            g_object_unref(iface);
        }
    }
    return match;
}

QRect extentsOf(AtspiAccessible *node)
{
    QRect result;
    if (AtspiComponent *component = atspi_accessible_get_component_iface(node)) {
        if (AtspiRect *r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            result = QRect(r->x, r->y, r->width, r->height);
            g_free(r);
        }
        g_object_unref(component);
    }
    return result;
}

AtspiAccessible *topLevelOf(AtspiAccessible *node)
{
    AtspiAccessible *current = static_cast<AtspiAccessible *>(g_object_ref(node));
    for (int depth = 0; depth < 30; ++depth) {
        AtspiAccessible *parent = atspi_accessible_get_parent(current, nullptr);
        if (!parent)
            break;
        if (hasRole(parent, ATSPI_ROLE_APPLICATION)) {
            g_object_unref(parent);
            return current;
        }
        g_object_unref(current);
        current = parent;
    }
    g_object_unref(current);
    return nullptr;
}

QRect selectionExtents(AtspiAccessible *text, int start, int end)
{
    QRect result;
    if (AtspiText *iface = atspi_accessible_get_text_iface(text)) {
        if (AtspiRect *r = atspi_text_get_range_extents(iface, start, end, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            result = QRect(r->x, r->y, r->width, r->height);
            g_free(r);
        }
        g_object_unref(iface);
    }
    return result;
}

} // namespace norvel::test
