/*
 * Builds menu entries as values: factories for commands, check items, submenus and separators, a
 * recursive disabling pass, the joining of entry lists, and a lookup by a path of titles. Entries
 * are copied, so disabling returns a new tree and leaves the original unchanged.
 */
#include "orvel/app/MenuEntry.hpp"

namespace orvel::app {

// The flag reaches every descendant, so a disabled submenu's children are disabled too, and
// disabled(false) enables the whole subtree again.
MenuEntry MenuEntry::disabled(bool flag) const {
    MenuEntry copy = *this;
    copy.enabled = !flag;
    if (copy.children) {
        for (MenuEntry& child : *copy.children) child = child.disabled(flag);
    }
    return copy;
}

MenuEntry MenuEntry::command(std::string title, std::function<void()> action) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.action = std::move(action);
    return entry;
}

MenuEntry MenuEntry::check(std::string title, bool checked, std::function<void()> action) {
    MenuEntry entry = command(std::move(title), std::move(action));
    entry.checked = checked;
    return entry;
}

MenuEntry MenuEntry::submenu(std::string title, std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.children = std::move(children);
    return entry;
}

MenuEntry MenuEntry::line() {
    MenuEntry entry;
    entry.separator = true;
    return entry;
}

namespace MenuEntries {

MenuList buildBlock(std::initializer_list<MenuList> lists) {
    MenuList all;
    for (const MenuList& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

MenuList buildArray(const std::vector<MenuList>& lists) {
    MenuList all;
    for (const MenuList& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

}  // namespace MenuEntries

// Each title is matched against the non-separator entries of the current level, and the first
// match wins. A path that runs past a leaf, or an empty path, gives null.
const MenuEntry* findMenuEntry(const MenuList& entries, std::initializer_list<std::string> path) {
    const MenuList* level = &entries;
    const MenuEntry* found = nullptr;
    for (const std::string& title : path) {
        if (!level) return nullptr;
        found = nullptr;
        for (const MenuEntry& entry : *level) {
            if (!entry.separator && entry.title == title) {
                found = &entry;
                break;
            }
        }
        if (!found) return nullptr;
        level = found->children ? &*found->children : nullptr;
    }
    return found;
}

}  // namespace orvel::app
