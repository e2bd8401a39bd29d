/*
 * Asks through a modal box and turns the clicked button into an answer by comparing pointers, so
 * both added buttons must be remembered until exec returns.
 */
#include "app/editor/PresetPrompt.h"

#include <QMessageBox>
#include <QPushButton>

PresetPrompt::Answer MessageBoxPresetPrompt::ask(const QString& title, const QString& text,
                                                 const QString& update_button, const QString& save_as_button)
{
    QMessageBox box(QMessageBox::Question, title, text);
    QPushButton* update = box.addButton(update_button, QMessageBox::DestructiveRole);
    QPushButton* save_as = box.addButton(save_as_button, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == update)
        return ANSWER_UPDATE;
    if (box.clickedButton() == save_as)
        return ANSWER_SAVE_AS;
    // Anything but the two added buttons counts as giving up.
    return ANSWER_CANCEL;
}
