/*
 * Paints comment lines and keeps each line's standing message in two properties of the label
 * itself, so that a hint can cover the text and end_hint can bring the message back.
 */
#include "ui/form_owner.h"

namespace kv::ui {

namespace {

void paint(QLabel* commentline, const QString& text, const QColor& colour) {
    commentline->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: #ffffff; }").arg(colour.name()));
    commentline->setText(text);
}

}  // namespace

void show_comment_coloured(QLabel* commentline, const QString& text, const QColor& colour) {
    if (!commentline) return;
    commentline->setProperty("standing_text", text);
    commentline->setProperty("standing_colour", colour.name());
    paint(commentline, text, colour);
}

void show_comment(QLabel* commentline, const QString& text, bool error) {
    show_comment_coloured(commentline, text, error ? COLOUR_ERROR : COLOUR_INFO);
}

QColor comment_colour(const QLabel* commentline) {
    const QVariant colour = commentline->property("standing_colour");
    return colour.isValid() ? QColor(colour.toString()) : COLOUR_INFO;
}

void show_hint(QLabel* commentline, const QString& text) {
    // Leaves the standing properties alone; storing the hint there would make end_hint restore the
    // hint itself.
    if (commentline) paint(commentline, text, COLOUR_INFO);
}

// Before the first message both properties are unset, which gives an empty text in black.
void end_hint(QLabel* commentline) {
    if (!commentline) return;
    const QVariant colour = commentline->property("standing_colour");
    paint(commentline, commentline->property("standing_text").toString(),
          colour.isValid() ? QColor(colour.toString()) : COLOUR_INFO);
}

QString literal_label(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace kv::ui
