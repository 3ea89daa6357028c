#pragma once

#include <QList>
#include <QString>
#include <memory>

// What the user shares: a text, or an image file.
struct SharingItem {
    QString text;
    QString imagePath; // set for an image

    bool isImage() const { return !imagePath.isEmpty(); }
};

// One way of handing an item to another program or place: e-mail, a saved copy,
// the default application.
class SharingService {
public:
    virtual ~SharingService() = default;
    virtual QString title() const = 0;
    virtual void perform(const SharingItem& item) = 0;

    // The services of this desktop that can take `item`, in menu order.
    static QList<std::shared_ptr<SharingService>> sharingServicesForItem(const SharingItem& item);
};

using SharingServiceRef = std::shared_ptr<SharingService>;
