/*
 * Shows button cells in a fixed grid and turns pointer events into hover and selection. The cells
 * lie row by row in one vector, where an empty slot is null; getRow maps a point to a grid
 * position and cellAt maps that to a cell. A left press goes on to selectCell, which switches cell
 * states and emits action, while movement only changes the hovered cell.
 */
#include "QPMatrix.h"

#include <QMouseEvent>
#include <QPainter>

QPMatrix::QPMatrix(int rows, int columns, QSize cellSize, QWidget* parent)
    : QWidget(parent), rows_(std::max(rows, 0)), columns_(std::max(columns, 0)), cellSize_(cellSize) {
  cells_.resize(std::size_t(rows_) * std::size_t(columns_));
  setMouseTracking(true);  // hover follows the pointer without a button
  setFixedSize(cellSize_.width() * columns_, cellSize_.height() * rows_);
}

QPMatrix::~QPMatrix() = default;

void QPMatrix::putCell(int row, int column, std::unique_ptr<QPButtonCell> cell) {
  if (row < 0 || column < 0 || row >= rows_ || column >= columns_) return;
  auto& slot = cells_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
  // The old cell is destroyed by the assignment below, so the hover pointer must let go of it
  // first.
  if (slot.get() == hoveredCell_) hoveredCell_ = nullptr;
  slot = std::move(cell);
  update();
}

QPButtonCell* QPMatrix::cellAt(int row, int column) const {
  if (row < 0 || column < 0 || row >= rows_ || column >= columns_) return nullptr;
  return cells_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)].get();
}

bool QPMatrix::getRow(int& row, int& column, QPoint point) const {
  // Negative points need their own test because integer division truncates towards zero: with
  // 40-pixel cells, -5 / 40 would count as column 0. A failed lookup leaves row and column
  // untouched.
  if (point.x() < 0 || point.y() < 0 || cellSize_.width() <= 0 || cellSize_.height() <= 0) return false;
  const int c = point.x() / cellSize_.width(), r = point.y() / cellSize_.height();
  if (r >= rows_ || c >= columns_) return false;
  row = r;
  column = c;
  return true;
}

QPButtonCell* QPMatrix::selectedCell() const { return cellAt(selectedRow_, selectedColumn_); }

void QPMatrix::selectCell(int row, int column, bool sendAction) {
  // Choosing an empty slot or a position outside the grid keeps the current selection and emits
  // nothing.
  if (!cellAt(row, column)) return;
  for (auto& cell : cells_)
    if (cell) cell->setState(false);
  cellAt(row, column)->setState(true);
  selectedRow_ = row;
  selectedColumn_ = column;
  update();
  if (sendAction) Q_EMIT action(this);
}

bool QPMatrix::selectCellWithLabel(const QString& label) {
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < columns_; ++c)
      if (QPButtonCell* cell = cellAt(r, c); cell && cell->label() == label) {
        selectCell(r, c, false);
        return true;
      }
  return false;
}

void QPMatrix::mouseMovedTo(QPoint point) {
  int row = -1, column = -1;
  if (!getRow(row, column, point)) {
    row = column = -1;
  }
  // Movement within one cell ends here, without a repaint. Everywhere outside the grid counts as
  // (-1, -1).
  if (QPoint(column, row) == hoveredPoint_) return;
  hoveredPoint_ = QPoint(column, row);
  if (hoveredCell_) hoveredCell_->setIsHovered(false);
  hoveredCell_ = cellAt(row, column);
  if (hoveredCell_) hoveredCell_->setIsHovered(true);
  update();
}

void QPMatrix::mouseExited() {
  if (hoveredCell_) hoveredCell_->setIsHovered(false);
  hoveredCell_ = nullptr;
  hoveredPoint_ = QPoint(-1, -1);
  update();
}

void QPMatrix::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < columns_; ++c) {
      QPButtonCell* cell = cellAt(r, c);
      if (!cell) continue;
      const QPoint at(c * cellSize_.width(), r * cellSize_.height());
      const QImage& shown = (cell->state() && !cell->alternateImage().isNull()) ? cell->alternateImage() : cell->image();
      p.drawImage(at, shown);
    }
}

void QPMatrix::mouseMoveEvent(QMouseEvent* event) { mouseMovedTo(event->position().toPoint()); }

void QPMatrix::mousePressEvent(QMouseEvent* event) {
  int row = -1, column = -1;
  // The order matters: getRow must fill row and column before cellAt reads them.
  if (event->button() == Qt::LeftButton && getRow(row, column, event->position().toPoint()) && cellAt(row, column))
    selectCell(row, column, true);
}

void QPMatrix::leaveEvent(QEvent* event) {
  mouseExited();
  QWidget::leaveEvent(event);
}
