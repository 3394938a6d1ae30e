// Images named in code ("brush.png", "autoMode_.png", ...). A name with "_"
// before ".png" is the selected look of a button. An image bundled as a
// resource under :/images/<name> wins; otherwise the image is drawn here.
#ifndef MORVANE_KV_IMAGES_H
#define MORVANE_KV_IMAGES_H

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace KVImages {

// The image of that name at its natural size (32 x 32 for drawn ones); a
// null pixmap for a name that is neither bundled nor drawn here.
QPixmap pixmap(const QString& name);
// The image as a button icon: as it is while enabled, grey and faint while
// disabled. An empty icon for an unknown name.
QIcon icon(const QString& name);
// The disabled look of an image: grey, at about a third of its opacity.
QPixmap disabledPixmap(const QPixmap& normal);

}  // namespace KVImages

#endif
