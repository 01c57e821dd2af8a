#pragma once
// The settings and controls pages; the reset and BACK buttons return to
// the home page.

// Saves config.ini and opens a page (a UiPage) at its first item.
void ui_open_page(int page);
void ui_row_page(bool controls);
