#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace orvel::app {

// One item of a command menu as plain data: a command, a check item, a
// submenu or a separator. A tree of entries is a snapshot of the state when it
// was built; the menu bar turns it into toolkit menus each time a menu opens.
struct MenuEntry {
    std::string title;
    // Absent: a leaf (command or check item); present: a submenu with these
    // entries (an empty list still makes an empty submenu).
    std::optional<std::vector<MenuEntry>> children;
    // Stands for a separator line; the other fields are not shown.
    bool separator = false;
    bool enabled = true;
    // Absent: no check state; present: a check mark when true.
    std::optional<bool> checked;
    // What choosing the item does; empty for submenus and separators.
    std::function<void()> action;
    // Keyboard shortcut in the toolkit's portable text form ("Ctrl+,"); empty for none.
    std::string shortcut;

    // A copy whose enabled flag, and that of every descendant, is !flag. The
    // flag replaces the earlier states; it does not combine with them.
    MenuEntry disabled(bool flag) const;

    static MenuEntry command(std::string title, std::function<void()> action);
    static MenuEntry check(std::string title, bool checked, std::function<void()> action);
    static MenuEntry submenu(std::string title, std::vector<MenuEntry> children);
    static MenuEntry line();
};

using MenuList = std::vector<MenuEntry>;

namespace MenuEntries {

// The concatenation of the lists in their order; nothing dropped or reordered.
MenuList buildBlock(std::initializer_list<MenuList> lists);
// The same for the lists of a loop, one per pass.
MenuList buildArray(const std::vector<MenuList>& lists);

}  // namespace MenuEntries

// The entry of a tree reached by following titles from the given list; null
// when a title is missing. Handy for the menu bar and for tests.
const MenuEntry* findMenuEntry(const MenuList& entries, std::initializer_list<std::string> path);

}  // namespace orvel::app
