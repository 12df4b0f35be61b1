// The part of ECharts the console's charts use, and nothing more: line and bar series on a grid,
// the trajectory's axis tooltip, the repetition chart's sideways scroll (inside data zoom) and
// goal line (mark line), drawn on a canvas. The whole library would be parsed, compiled and kept
// by the page for components no screen shows. A chart option naming a component that is not
// here is drawn without it: add the component here when a screen starts to use one.
import { init, use } from 'echarts/core'
import { BarChart, LineChart } from 'echarts/charts'
import { DataZoomInsideComponent, GridComponent, LegendComponent, MarkLineComponent, TooltipComponent } from 'echarts/components'
import { CanvasRenderer } from 'echarts/renderers'

use([LineChart, BarChart, GridComponent, LegendComponent, TooltipComponent, DataZoomInsideComponent, MarkLineComponent, CanvasRenderer])

export { init }
