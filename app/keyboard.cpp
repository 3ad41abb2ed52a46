// Where the keyboard goes: the focus at start and on every change of tab, the
// order of Tab and Shift+Tab, and Enter in the Box field.

#include "app/research_widget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace vesk {

std::vector<ResearchWidget::TabKeys> ResearchWidget::_tab_keys() const
{
    // Reading order: rows from the top, each row from the left. The OCR and
    // Transcription tabs have no input of their own; their pick button, the
    // action that starts everything there, takes the focus.
    return {
        {_dg_out, {_dg_menu, _dg_refresh_btn, _dg_pmid_btn, _dg_copy_btn, _dg_out}},
        {_w_in, {_w_out, _w_lit_box, _w_pmid_btn, _w_copy_btn, _w_clear_btn, _w_save_btn, _w_in, _w_btn}},
        {_q_in, {_q_out, _q_pmid_btn, _q_copy_btn, _q_clear_btn, _q_save_btn, _q_in, _q_btn}},
        {_o_btn, {_o_btn, _o_to_write_btn, _o_to_query_btn, _o_copy_btn, _o_out}},
        {_a_btn, {_a_btn, _a_to_write_btn, _a_copy_tx_btn, _a_copy_sum_btn, _a_tx, _a_sum}},
        {_d_in, {_d_in, _d_btn, _d_save_btn}},
    };
}

void ResearchWidget::_set_tab_order()
{
    // The notebook moves as one piece, itself with everything inside it:
    // left behind, it would stand after the last tab's controls and Tab
    // would come back to the tab bar from there instead of to the header.
    QWidget::setTabOrder(_host, _reconnect_btn);
    QWidget::setTabOrder(_reconnect_btn, _mode_btn);
    QWidget::setTabOrder(_mode_btn, _notebook);
    std::vector<QWidget *> chain{_notebook->tabBar()};
    for (const TabKeys &tab : _tab_keys()) chain.insert(chain.end(), tab.order.begin(), tab.order.end());
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void ResearchWidget::_focus_main_input()
{
    const std::vector<TabKeys> keys = _tab_keys();
    const int index = _notebook->currentIndex();
    if (index < 0 || std::size_t(index) >= keys.size() || !keys[std::size_t(index)].main) return;
    // Before the window shows, this names the widget that gets the focus
    // when it does.
    keys[std::size_t(index)].main->setFocus(Qt::OtherFocusReason);
}

void ResearchWidget::_connect_keys()
{
    connect(_host, &QLineEdit::returnPressed, this, &ResearchWidget::_reconnect);

    QTabBar *bar = _notebook->tabBar();
    connect(bar, &QTabBar::tabBarClicked, this, [this](int index) {
        // A click on the tab already shown changes nothing else: the focus
        // goes to its input all the same.
        if (index == _notebook->currentIndex()) _focus_main_input();
        else m_tabClicked = true;
    });
    connect(_notebook, &QTabWidget::currentChanged, this, [this, bar] {
        // Arrow keys on the focused tab bar leaf through the tabs and keep
        // the focus there; a click, Ctrl+Tab or anything else brings it to
        // the chosen tab's input.
        const bool leafing = bar->hasFocus() && !m_tabClicked;
        m_tabClicked = false;
        if (!leafing) _focus_main_input();
    });
}

} // namespace vesk
