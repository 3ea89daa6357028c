#include "windows/CopyTableCellView.h"

#include "controls/Contrast.h"
#include "platform/Workspace.h"
#include "store/TaskManager.h"
#include "windows/ColorEmoji.h"
#include "windows/CopyListModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <tuple>

namespace {
constexpr int margin = 12;
constexpr int spacing = 12;
constexpr int lineInset = 8;
// The outline of the highlighted row while the list is without the focus.
constexpr int outlineWidth = 2;
constexpr int secondTryDelayMs = 5000;
const QColor destructiveColor(192, 36, 36);
// What a shape needs to stand out from its background, less than a text does.
constexpr double thumbnailEdgeContrast = 3.0;
} // namespace

// ---- CopyTableCellView

CopyTableCellView::CopyTableCellView(TaskManager& taskManager, QObject* parent) : QObject(parent), tm(taskManager) {}

CopyTableCellView::~CopyTableCellView()
{
    if (_ob) {
        tm.n->removeObserver(*_ob);
    }
}

auto CopyTableCellView::shownBesidesDate() const
{
    return std::tuple(copyContentText, copyContentAlignment, copyLengthText, copyImage.cacheKey(), copyImageHidden);
}

std::function<void(CopyTableCellView::Update)> CopyTableCellView::writer()
{
    QPointer<CopyTableCellView> cell(this);
    OperationQueue* main = &tm.q0;
    // The cell may be gone by the time a worker calls: only the main thread
    // looks at it, so the thread is compared with the one it was made on.
    QThread* cellThread = thread();
    const quint64 generation = generation_;
    return [cell, main, cellThread, generation](Update update) {
        auto apply = [cell, generation, update] {
            if (cell && cell->generation_ == generation) {
                const auto rowBefore = cell->shownBesidesDate();
                const QString dateBefore = cell->copyDateText;
                update(*cell);
                // The date sits on the detail line, beside the length text whose
                // room it takes: that line is all a new date repaints.
                if (cell->shownBesidesDate() != rowBefore) {
                    emit cell->changed(cell->copy_.get(), Change::Row);
                } else if (cell->copyDateText != dateBefore) {
                    emit cell->changed(cell->copy_.get(), Change::DetailLine);
                }
            }
        };
        // On the main thread already (a date refresh): no trip through the queue.
        if (QThread::currentThread() == cellThread) {
            apply();
        } else {
            main->addOperation(apply);
        }
    };
}

void CopyTableCellView::clear()
{
    copyImageHidden = true;
    copyImage = QImage();
    copyContentText.clear();
    copyContentAlignment = Qt::AlignLeft;
    copyLengthText.clear();
    copyDateText.clear();
}

void CopyTableCellView::configure(const CopyRef& copy)
{
    if (!copy) {
        return;
    }
    ++generation_; // answers asked for before this point are dropped
    // Configuring the same copy again keeps its image until the thumbnail is
    // read again, so a reload does not blank the row.
    if (copy != copy_) {
        clear();
    }
    copy_ = copy;
    md5 = copy->md5;
    copyContentFontSize =
        tm.settingIsOn(tm.g.useLargeFont) ? tm.g.copyPreviewFontSizeLarge : tm.g.copyPreviewFontSizeNormal;

    // The texts are made here, from the copy in memory, so that the row is
    // painted whole at once; only a thumbnail not yet loaded comes later.
    if (!copy->isText()) {
        // A file's path ends at the right, where its name is; a picture's title
        // stands beside its thumbnail.
        copyContentAlignment = copy->isPicture() ? Qt::AlignLeft : Qt::AlignRight;
        if (const std::optional<QImage> known = tm.knownThumbnail(copy)) {
            showThumbnail(known);
        } else {
            const auto write = writer();
            tm.thumbnailImage(copy, [write](std::optional<QImage> thumbnail) {
                write([thumbnail](CopyTableCellView& cell) { cell.showThumbnail(thumbnail); });
            });
        }
    }
    copyContentText = tm.displayTextOf(*copy);
    copyLengthText = TaskManager::lengthTextOf(*copy);
    copyDateText = TaskManager::relativeDateText(copy->created, QDateTime::currentSecsSinceEpoch());
    subscribe();
}

void CopyTableCellView::prepareForReuse()
{
    ++generation_;
    if (_ob) {
        tm.n->removeObserver(*_ob);
        _ob.reset();
    }
    copy_.reset();
    md5.reset();
    clear();
}

void CopyTableCellView::clicked() const
{
    tm.n->post(tm.g.cellClicked, md5 ? QVariant(*md5) : QVariant());
}

void CopyTableCellView::subscribe()
{
    if (_ob) {
        tm.n->removeObserver(*_ob);
    }
    // Delivered on the posting thread: a date refresh comes from the main
    // thread and is applied there at once; a thumbnail comes from a background
    // queue, is read there, and only the result goes to the main queue.
    const auto write = writer();
    const int dateUpdate = tm.g.updateCellDate;
    const int fileUpdate = tm.g.updateCellFileAndSize;
    _ob = tm.n->addObserver(
        *md5,
        [write, dateUpdate, fileUpdate](const Notification& note) {
            if (note.object.typeId() != QMetaType::QVariantMap) {
                return;
            }
            const QVariantMap info = note.object.toMap();
            const std::optional<qint64> type = TaskManager::integerSetting(info.value("type"));
            const QVariant content = info.value("content");
            if (!type || content.typeId() != QMetaType::QString) {
                return;
            }
            if (*type == dateUpdate) {
                bool ok = false;
                const qint64 created = content.toString().toLongLong(&ok);
                if (ok) {
                    const QString text = TaskManager::relativeDateText(created, QDateTime::currentSecsSinceEpoch());
                    write([text](CopyTableCellView& cell) { cell.copyDateText = text; });
                }
            } else if (*type == fileUpdate) {
                const QVariant rawContent = info.value("raw_content");
                if (rawContent.typeId() != QMetaType::QString) {
                    return;
                }
                const QImage image(content.toString());
                if (image.isNull()) {
                    write([](CopyTableCellView& cell) { cell.copyLengthText.clear(); });
                    return;
                }
                const QString size = TaskManager::fileSizeText(rawContent.toString());
                // The image shows only where the cell already shows one.
                write([image, size](CopyTableCellView& cell) {
                    cell.copyImage = image;
                    cell.copyLengthText = size;
                });
            }
        },
        nullptr, this);
}

void CopyTableCellView::showThumbnail(const std::optional<QImage>& thumbnail)
{
    if (thumbnail && !thumbnail->isNull()) {
        copyImage = *thumbnail;
    } else {
        const QImage icon = workspaceIcon(copy_->curl);
        copyImage = icon.isNull() ? workspaceIcon(copy_->url) : icon;
        retryThumbnail();
    }
    if (!copyImage.isNull()) {
        copyImageHidden = false;
    }
}

void CopyTableCellView::retryThumbnail()
{
    // The file may still be on its way into the cache: look again a little later.
    const auto write = writer();
    const QString thumbnailPath = TaskManager::thumbnailPath(copy_->curl, tm.g.thumbnailWidth);
    OperationQueue* background = &tm.q1;
    QTimer::singleShot(secondTryDelayMs, this, [write, thumbnailPath, background] {
        background->addOperation(
            [write, thumbnailPath] {
                const QImage thumbnail(thumbnailPath);
                write([thumbnail](CopyTableCellView& cell) {
                    const QImage image = thumbnail.isNull() ? cell.workspaceIcon(cell.copy_->curl) : thumbnail;
                    if (!image.isNull()) {
                        cell.copyImage = image;
                        cell.copyImageHidden = false;
                    }
                });
            },
            QualityOfService::Utility);
    });
}

QImage CopyTableCellView::workspaceIcon(const QString& path) const
{
    if (!tm.workspace || path.isEmpty()) {
        return {};
    }
    const QIcon icon = tm.workspace->iconForFile(path);
    return icon.isNull() ? QImage() : icon.pixmap(tm.g.thumbnailWidth, tm.g.thumbnailHeight).toImage();
}

// ---- CopyTableCellDelegate

CopyTableCellDelegate::CopyTableCellDelegate(TaskManager& taskManager, QObject* parent)
    : QStyledItemDelegate(parent), tm(taskManager)
{
}

QSize CopyTableCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), int(tm.g.copyTableCellHeight)};
}

CopyTableCellView* CopyTableCellDelegate::cellForCopy(const CopyRef& copy)
{
    if (CopyTableCellView* cell = cells_.value(copy.get())) {
        return cell;
    }
    CopyTableCellView* cell = reusable_.isEmpty() ? nullptr : reusable_.takeLast();
    if (!cell) {
        cell = makeCell();
        connect(cell, &CopyTableCellView::changed, this, &CopyTableCellDelegate::cellChanged);
    }
    cells_.insert(copy.get(), cell);
    cell->configure(copy);
    return cell;
}

CopyTableCellView* CopyTableCellDelegate::makeCell()
{
    return new CopyTableCellView(tm, this);
}

bool CopyTableCellDelegate::isHighlighted(const QModelIndex& index, const CopyTableCellView&,
                                          const QAbstractItemView* view) const
{
    return view && index == view->currentIndex();
}

void CopyTableCellDelegate::keepCellsFor(const QSet<const Copy*>& copies)
{
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (copies.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->prepareForReuse();
        reusable_.append(it.value());
        it = cells_.erase(it);
    }
}

void CopyTableCellDelegate::reconfigureCells()
{
    for (CopyTableCellView* cell : std::as_const(cells_)) {
        cell->configure(cell->copy());
    }
}

void CopyTableCellDelegate::setPointer(const QModelIndex& row, const QPoint& position)
{
    actionRow_ = row;
    pointer_ = position;
}

void CopyTableCellDelegate::hideRowActions()
{
    actionRow_ = QPersistentModelIndex();
}

QString CopyTableCellDelegate::actionTitle(RowPart edge) const
{
    return edge == RowPart::LeadingAction ? tr("📋 Copy") : tr("Delete 🗑️");
}

QRect CopyTableCellDelegate::actionRect(const QRect& rowRect, RowPart edge, const QFont& font) const
{
    const QFontMetrics metrics(font);
    const int width = int(ColorEmoji::lineWidth(actionTitle(edge), font)) + 2 * spacing;
    const int height = qMax(metrics.height() + 12, 28);
    const int top = rowRect.top() + (rowRect.height() - height) / 2;
    const int left =
        edge == RowPart::LeadingAction ? rowRect.left() + lineInset : rowRect.right() - lineInset - width + 1;
    return {left, top, width, height};
}

CopyTableCellDelegate::RowPart CopyTableCellDelegate::partAt(const QModelIndex& row, const QRect& rowRect,
                                                             const QPoint& position, const QFont& font) const
{
    if (!rowRect.contains(position)) {
        return RowPart::None;
    }
    if (row.isValid() && row == actionRow_) {
        for (RowPart edge : {RowPart::LeadingAction, RowPart::TrailingAction}) {
            if (actionRect(rowRect, edge, font).contains(position)) {
                return edge;
            }
        }
    }
    return RowPart::Content;
}

void CopyTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const CopyRef copy = index.data(CopyListModel::CopyRole).value<CopyRef>();
    // Painting is what tells which rows are on screen: their cells are made here.
    CopyTableCellView* cell = copy ? const_cast<CopyTableCellDelegate*>(this)->cellForCopy(copy) : nullptr;
    if (!isExposed(option.rect)) {
        return;
    }
    const bool showsActions = index.isValid() && index == actionRow_;
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    QStyleOptionViewItem background = option;
    background.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    // A selection colour that its text does not read on is made darker (or
    // lighter) until it does.
    background.palette.setColor(
        QPalette::Highlight,
        Contrast::readable(option.palette.color(QPalette::Highlight), option.palette.color(QPalette::HighlightedText)));
    const bool highlighted = cell && index.isValid() && isHighlighted(index, *cell, view);
    // The row the keys act on is filled while the list has the focus, and only
    // outlined while the keys go elsewhere (the search field).
    const bool outlined = highlighted && !(view && view->hasFocus());
    if (highlighted && !outlined) {
        background.state |= QStyle::State_Selected;
    }
    if (showsActions) {
        background.state |= QStyle::State_MouseOver;
    } else {
        background.state &= ~QStyle::State_MouseOver;
    }
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
    if (outlined) {
        painter->save();
        painter->setPen(QPen(background.palette.color(QPalette::Highlight), outlineWidth));
        painter->drawRect(
            QRectF(option.rect)
                .adjusted(outlineWidth / 2.0, outlineWidth / 2.0, -outlineWidth / 2.0, -outlineWidth / 2.0));
        painter->restore();
    }

    // The separator is a one-pixel rectangle: a translucent line is drawn pixel
    // by pixel, and Qt hands that many pieces to its thread pool at every paint.
    QColor separator = option.palette.color(QPalette::Mid);
    separator.setAlpha(90);
    painter->fillRect(QRect(option.rect.left() + margin, option.rect.bottom(), option.rect.width() - 2 * margin, 1),
                      separator);

    const QRect row = option.rect;
    const int textLeft = row.left() + margin + tm.g.thumbnailWidth + spacing;
    const QRect textArea(textLeft, row.top(), row.right() - margin - textLeft + 1, row.height());
    if (cell) {
        painter->save();
        if (showsActions) {
            // The actions cover the ends of the row; its texts stay where they are.
            QRegion uncovered(row);
            for (RowPart edge : {RowPart::LeadingAction, RowPart::TrailingAction}) {
                uncovered -= actionRect(row, edge, option.font).adjusted(-spacing, 0, spacing, 0);
            }
            painter->setClipRegion(uncovered, Qt::IntersectClip);
        }
        paintCell(*painter, background, textArea, *cell, index.data(CopyHistory::PinnedRole).toBool());
        painter->restore();
    }
    if (showsActions) {
        paintAction(*painter, option, RowPart::LeadingAction);
        paintAction(*painter, option, RowPart::TrailingAction);
    }
}

void CopyTableCellDelegate::paintCell(QPainter& painter, const QStyleOptionViewItem& option, const QRect& textArea,
                                      const CopyTableCellView& cell, bool pinned) const
{
    const QRect row = option.rect;
    const QSize thumbnail(tm.g.thumbnailWidth, tm.g.thumbnailHeight);
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const bool current = option.state & QStyle::State_Selected;
    const QColor fill = option.palette.color(group, current ? QPalette::Highlight : QPalette::Base);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!cell.copyImageHidden && !cell.copyImage.isNull()
        && isExposed(QRect(row.left() + margin, row.top(), thumbnail.width(), row.height()))) {
        const QSize size = cell.copyImage.size().scaled(thumbnail, Qt::KeepAspectRatio);
        const QRect frame(row.left() + margin, row.top() + (row.height() - thumbnail.height()) / 2, thumbnail.width(),
                          thumbnail.height());
        const QRect target(frame.left() + (frame.width() - size.width()) / 2,
                           frame.top() + (frame.height() - size.height()) / 2, size.width(), size.height());
        painter.drawImage(target, cell.copyImage);
        // An edge, so that a white or a clear picture still shows where it is.
        painter.setPen(Contrast::readable(option.palette.color(QPalette::Mid), fill, thumbnailEdgeContrast));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(target).adjusted(-0.5, -0.5, 0.5, 0.5));
    }

    const int left = textArea.left();
    const int width = textArea.width();

    QFont contentFont = option.font;
    if (cell.copyContentFontSize > 0) {
        contentFont.setPointSizeF(cell.copyContentFontSize);
    }
    painter.setFont(contentFont);
    painter.setPen(option.palette.color(group, current ? QPalette::HighlightedText : QPalette::Text));
    const QRect contentRect(left, row.top() + lineInset, width, QFontMetrics(contentFont).height() + 2);
    const bool file = cell.copyContentAlignment & Qt::AlignRight;
    if (isExposed(contentRect)) {
        ColorEmoji::drawLine(painter, contentRect, cell.copyContentAlignment | Qt::AlignVCenter,
                             cell.copyContentText.simplified(), file ? Qt::ElideMiddle : Qt::ElideRight);
    }

    const QFont detailFont = option.font;
    painter.setFont(detailFont);
    // Quieter than the content, but still readable on the row's fill.
    QColor detailColor = option.palette.color(group, current ? QPalette::HighlightedText : QPalette::PlaceholderText);
    if (current) {
        detailColor.setAlphaF(0.8f);
    }
    painter.setPen(Contrast::readable(Contrast::flattened(detailColor, fill), fill));
    const QRect detailLine = detailLineRect(row, detailFont);
    if (isExposed(detailLine)) {
        const QRect detailRect(left, detailLine.top(), width, detailLine.height());
        const int dateWidth = qMin(width / 2, int(ColorEmoji::lineWidth(cell.copyDateText, detailFont)) + 1);
        ColorEmoji::drawLine(painter, detailRect.adjusted(0, 0, -(dateWidth + spacing), 0),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             pinned ? "📌 " + cell.copyLengthText : cell.copyLengthText, Qt::ElideRight);
        ColorEmoji::drawLine(painter, detailRect, Qt::AlignRight | Qt::AlignVCenter, cell.copyDateText, Qt::ElideRight);
    }
    painter.restore();
}

QRect CopyTableCellDelegate::detailLineRect(const QRect& rowRect, const QFont& font) const
{
    const int height = QFontMetrics(font).height() + 2;
    return {rowRect.left(), rowRect.bottom() - lineInset - height + 1, rowRect.width(), height};
}

bool CopyTableCellDelegate::isExposed(const QRect& area) const
{
    return exposed_.isEmpty() || exposed_.intersects(area);
}

void CopyTableCellDelegate::paintAction(QPainter& painter, const QStyleOptionViewItem& option, RowPart edge) const
{
    QStyleOptionButton button;
    button.palette = option.palette;
    button.direction = option.direction;
    button.fontMetrics = option.fontMetrics;
    button.rect = actionRect(option.rect, edge, option.font);
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    if (button.rect.contains(pointer_)) {
        button.state |= QStyle::State_MouseOver;
    }
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButtonBevel, &button, &painter, option.widget);

    painter.save();
    painter.setFont(option.font);
    painter.setPen(edge == RowPart::TrailingAction
                       ? Contrast::readable(destructiveColor, option.palette.color(QPalette::Button))
                       : option.palette.color(QPalette::ButtonText));
    ColorEmoji::drawLine(painter, button.rect, Qt::AlignCenter, actionTitle(edge), Qt::ElideRight);
    painter.restore();
}
