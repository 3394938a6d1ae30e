// Readable GoogleTest output for the Qt values our tests compare: without
// these a failing QString prints as "2-byte object <54-00 ...>". GoogleTest
// finds a PrintTo overload by argument-dependent lookup, so each one sits in
// the namespace of its type (Qt's, the global one here).
//
// tests/CMakeLists.txt includes this header first in every source of the Qt
// test programs: GoogleTest's printer for a type is an inline template, merged
// across a program's sources, so a single source compiled without these
// overloads could make the whole program print the bytes again.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE

// As a quoted, escaped string ("Tutorial"); lists of strings print element by element.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << ::testing::PrintToString(s.toStdString());
}

// As a quoted, escaped string of its first 256 bytes, with its size.
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    constexpr qsizetype kShown = 256;
    *os << ::testing::PrintToString(std::string(b.constData(), std::size_t(std::min(b.size(), kShown))));
    if (b.size() > kShown)
        *os << "...";
    *os << " (" << b.size() << " bytes)";
}

inline void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << "QUrl(" << ::testing::PrintToString(url.toString().toStdString()) << ")";
}

inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << "QPoint(" << p.x() << ", " << p.y() << ")";
}

inline void PrintTo(const QPointF& p, std::ostream* os)
{
    *os << "QPointF(" << p.x() << ", " << p.y() << ")";
}

inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << "QSize(" << s.width() << " x " << s.height() << ")";
}

inline void PrintTo(const QSizeF& s, std::ostream* os)
{
    *os << "QSizeF(" << s.width() << " x " << s.height() << ")";
}

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

inline void PrintTo(const QRectF& r, std::ostream* os)
{
    *os << "QRectF(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

// #AARRGGBB, or "invalid".
inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "QColor(" << (c.isValid() ? c.name(QColor::HexArgb).toStdString() : std::string("invalid")) << ")";
}

QT_END_NAMESPACE
