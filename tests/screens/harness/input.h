// Driving the offscreen controls as a person would: a click, and typing
// one key at a time into a field.
#pragma once

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace pellix::screens::testing {

// The control must be there and enabled, as it must for a person to press it.
inline void clickItem(QQuickItem* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
  QMetaObject::invokeMethod(button, "clicked");
}

// Focuses the field and sends each character as a key press; `what` names
// the field in the failure.
inline void typeInto(QQuickWindow* window, QQuickItem* field, const QString& text, const char* what) {
  ASSERT_NE(field, nullptr) << what;
  field->forceActiveFocus();
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

}  // namespace pellix::screens::testing
