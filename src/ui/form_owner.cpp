/*
 * Shows messages in the owner's comment line, coloured by kind and dropped when the window has no
 * such line, and doubles ampersands so that Qt draws them literally.
 */
#include "ui/form_owner.h"

namespace kv::ui {

void show_comment(const FormOwner& owner, const QString& text, bool error) {
    if (!owner.commentline) return;
    const QColor colour = error ? COLOUR_ERROR : COLOUR_INFO;
    owner.commentline->setStyleSheet(QStringLiteral("QLabel { color: %1; background: #ffffff; }")
                                         .arg(colour.name()));
    owner.commentline->setText(text);
}

QString literal_label(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace kv::ui
